#include "sim_world.h"

namespace halvorix::soak {

Time SimWorld::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return start_ + elapsed_;
}

std::chrono::nanoseconds SimWorld::Elapsed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return elapsed_;
}

void SimWorld::At(std::chrono::nanoseconds at, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.emplace(std::make_pair(at, nextEvent_++), std::move(fn));
}

void SimWorld::Freeze() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    frozen_ = true;
  }
  changed_.notify_all();
}

void SimWorld::WaitUntilFrozen() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return frozen_; });
}

bool SimWorld::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  const auto stopListening = ctx.OnDone([this] {
    std::lock_guard<std::mutex> lock(mu_);
    changed_.notify_all();
  });
  bool woken = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const std::uint64_t id = nextSleeper_++;
    sleepers_[id] = {elapsed_ + std::max(d, std::chrono::nanoseconds::zero()), false};
    --running_;
    dispatch(lock);
    changed_.wait(lock, [&] { return sleepers_[id].second || ctx.Done(); });
    woken = sleepers_[id].second;
    sleepers_.erase(id);
    // A woken sleeper was counted as running by dispatch.
    if (!woken) ++running_;
  }
  stopListening();
  return woken && !ctx.Done();
}

void SimWorld::dispatch(std::unique_lock<std::mutex>& lock) {
  while (running_ == 0 && !frozen_) {
    auto sleeper = sleepers_.end();
    for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
      if (it->second.second) continue;
      if (sleeper == sleepers_.end() || it->second.first < sleeper->second.first) sleeper = it;
    }
    if (!events_.empty() && (sleeper == sleepers_.end() || events_.begin()->first.first <= sleeper->second.first)) {
      auto fn = std::move(events_.begin()->second);
      elapsed_ = std::max(elapsed_, events_.begin()->first.first);
      events_.erase(events_.begin());
      ++running_;  // the event has the turn
      lock.unlock();
      fn();
      lock.lock();
      --running_;
      continue;
    }
    if (sleeper == sleepers_.end()) return;
    elapsed_ = std::max(elapsed_, sleeper->second.first);
    sleeper->second.second = true;
    ++running_;
    changed_.notify_all();
  }
}

}  // namespace halvorix::soak
