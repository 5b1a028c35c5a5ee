#include "scan/lookups.h"

namespace halvorix::scan {

Lookups::Lookups(const Context& ctx, Lookup lookup, const Plan& plan, int slots)
    : ctx_(ctx),
      lookup_(std::move(lookup)),
      plan_(plan),
      slots_(static_cast<std::size_t>(slots > 0 ? slots : 1)),
      found_(plan.targets.size()) {}

Lookups::~Lookups() {
  if (!tasks_.empty()) Finish();
}

void Lookups::Add(std::size_t t) {
  if (ctx_.Done()) return;
  std::lock_guard lock(mu_);
  if (closed_) return;
  waiting_.push_back(t);
  // A task of its own only when every running one is busy and a slot is left.
  if (idle_ < waiting_.size() && tasks_.size() < slots_) {
    tasks_.emplace_back([this] { Work(); });
  } else {
    cv_.notify_one();
  }
}

void Lookups::Work() {
  std::unique_lock lock(mu_);
  while (true) {
    ++idle_;
    cv_.wait(lock, [&] { return !waiting_.empty() || closed_; });
    --idle_;
    if (waiting_.empty()) return;
    const std::size_t t = waiting_.front();
    waiting_.pop_front();
    // No new lookup once the scan has ended; the ones under way end on their own.
    if (ctx_.Done()) continue;
    lock.unlock();
    names got = lookup_(ctx_, plan_.targets[t].addr);
    lock.lock();
    found_[t] = std::move(got);
  }
}

std::vector<names> Lookups::Finish() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  for (auto& task : tasks_) task.join();
  tasks_.clear();
  return std::move(found_);
}

}  // namespace halvorix::scan
