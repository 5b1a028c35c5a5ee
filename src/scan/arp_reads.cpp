#include "scan/arp_reads.h"

namespace halvorix::scan {

ARPReads::ARPReads(const Context& ctx, Reader reader, std::function<void()> done, Clock pretendNow)
    : ctx_(ctx), reader_(std::move(reader)), done_(std::move(done)), pretendNow_(std::move(pretendNow)) {
  if (!pretendNow_) task_ = std::thread([this] { Loop(); });
}

ARPReads::~ARPReads() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (task_.joinable()) task_.join();
}

bool ARPReads::Start() {
  if (busy_) return false;
  busy_ = true;
  if (pretendNow_) {
    Read read{pretendNow_(), reader_(ctx_)};
    std::lock_guard lock(mu_);
    result_ = std::move(read);
    done_();
    return true;
  }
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
    Read read{started, reader_(ctx_)};
    lock.lock();
    result_ = std::move(read);
    done_();
  }
}

}  // namespace halvorix::scan
