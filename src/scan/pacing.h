// The one clock that paces every probe of a scan. It ticks every period; a tick that nobody is
// waiting for is dropped (at most one is kept), so a pause never turns into a burst of attempts
// afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "base/context.h"

namespace halvorix::scan {

class PacingClock {
 public:
  PacingClock(std::chrono::nanoseconds period, SteadyTime start) : period_(period), start_(start) {}

  // Claims the next tick at the instant now and gives the instant it falls on: now itself when
  // a tick has come and gone unclaimed, otherwise the next tick ahead.
  SteadyTime Claim(SteadyTime now);

  // Waits for the next tick or the end of ctx; gives ctx's error when it ended first.
  Error Wait(const Context& ctx);

 private:
  std::chrono::nanoseconds period_;
  SteadyTime start_;
  std::int64_t claimed_ = 0;  // index of the last tick claimed; tick k falls on start + k * period
};

// The ends of the last `limit` sends. A new one may begin only a full second after the one
// `limit` places back had ended, so any second holds at most `limit` of them, however late the
// ticks of the clock were taken (a late tick and a punctual one can fall closer than a period).
class RateWindow {
 public:
  explicit RateWindow(int limit) : ends_(static_cast<std::size_t>(limit > 0 ? limit : 1)) {}

  // The first instant at which the next send may begin.
  SteadyTime Open() const;
  // Notes that a send ended (returned) at this instant.
  void Record(SteadyTime ended);

 private:
  std::vector<SteadyTime> ends_;  // a ring; next_ is the oldest once it is full
  std::size_t next_ = 0;
  bool full_ = false;
};

}  // namespace halvorix::scan
