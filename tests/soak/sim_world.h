// Simulated time for the service's threads: each sleep ends at once in simulated time, but time
// only moves when every participant is asleep, so the threads take turns as they would over the
// real hours, while requests and file writes run for real. Scheduled events (an outage ending, an
// administrator enrolling again, a day's measurements) run while every participant sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/times.h"

namespace halvorix::soak {

class SimWorld {
 public:
  // participants: how many threads take turns (they start awake); start: the wall clock's time
  // at elapsed zero.
  SimWorld(int participants, Time start) : running_(participants), start_(start) {}

  Time Now() const;
  std::chrono::nanoseconds Elapsed() const;
  // Sleeps d of simulated time, or until ctx ends (false then).
  bool Sleep(const Context& ctx, std::chrono::nanoseconds d);
  // Runs fn when the simulated clock reaches at (elapsed), while every participant sleeps.
  void At(std::chrono::nanoseconds at, std::function<void()> fn);
  // From now on time stands still: the sleepers stay asleep until their contexts end.
  void Freeze();
  // Waits in real time until Freeze was called.
  void WaitUntilFrozen();

 private:
  void dispatch(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mu_;
  std::condition_variable changed_;
  int running_;
  const Time start_;
  std::chrono::nanoseconds elapsed_{0};
  bool frozen_ = false;
  std::uint64_t nextSleeper_ = 0, nextEvent_ = 0;
  // sleeper id -> (wake time, woken)
  std::map<std::uint64_t, std::pair<std::chrono::nanoseconds, bool>> sleepers_;
  // (time, order) -> event
  std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace halvorix::soak
