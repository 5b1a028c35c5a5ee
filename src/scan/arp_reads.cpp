#include "scan/arp_reads.h"

namespace halvorix::scan {

ARPReads::ARPReads(const Context& ctx, Reader reader, std::function<void()> done)
    : ctx_(ctx), reader_(std::move(reader)), done_(std::move(done)), task_([this] { Loop(); }) {}

ARPReads::~ARPReads() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  task_.join();
}

bool ARPReads::Start() {
  if (busy_) return false;
  busy_ = true;
  std::lock_guard lock(mu_);
  asked_ = true;
  cv_.notify_all();
  return true;
}

std::optional<ARPReads::Read> ARPReads::Take() {
  std::lock_guard lock(mu_);
  if (!result_) return std::nullopt;
  busy_ = false;
  return std::exchange(result_, std::nullopt);
}

void ARPReads::Loop() {
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return asked_ || stop_; });
    if (stop_) return;
    asked_ = false;
    lock.unlock();
    const SteadyTime started = std::chrono::steady_clock::now();
    auto table = reader_(ctx_);
    lock.lock();
    result_ = Read{started, std::move(table)};
    done_();
  }
}

}  // namespace halvorix::scan
