// The one clock that paces every connection attempt of a scan. It ticks every period; a tick
// that nobody is waiting for is dropped (at most one is kept), so a pause never turns into a
// burst of attempts afterwards.
#pragma once

#include <chrono>
#include <cstdint>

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

}  // namespace halvorix::scan
