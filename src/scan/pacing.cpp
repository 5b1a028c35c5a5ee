#include "scan/pacing.h"

namespace halvorix::scan {

SteadyTime PacingClock::Claim(SteadyTime now) {
  const std::int64_t passed = now < start_ ? 0 : (now - start_) / period_;
  if (passed > claimed_) {
    // Older unclaimed ticks are gone; the latest one is still there to take.
    claimed_ = passed;
    return now;
  }
  ++claimed_;
  return start_ + claimed_ * period_;
}

Error PacingClock::Wait(const Context& ctx) {
  if (auto err = ctx.Err()) return err;
  const SteadyTime now = std::chrono::steady_clock::now();
  const SteadyTime tick = Claim(now);
  if (tick <= now) return {};
  return ctx.SleepFor(tick - now);
}

}  // namespace halvorix::scan

namespace halvorix::scan {

SteadyTime RateWindow::Open() const {
  if (!full_) return SteadyTime::min();
  return ends_[next_] + std::chrono::seconds(1);
}

void RateWindow::Record(SteadyTime ended) {
  ends_[next_] = ended;
  next_ = (next_ + 1) % ends_.size();
  if (next_ == 0) full_ = true;
}

}  // namespace halvorix::scan
