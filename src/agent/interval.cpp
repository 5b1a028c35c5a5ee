#include <algorithm>

#include "agent/commands.h"

namespace halvorix::agent {

std::chrono::nanoseconds interval(const config::Config& c) {
  constexpr std::int64_t kDefault = 4 * 3600, kShortest = 15 * 60, kLongest = 24 * 3600;
  if (c.ReportEverySeconds <= 0) return std::chrono::seconds(kDefault);
  return std::chrono::seconds(std::clamp(c.ReportEverySeconds, kShortest, kLongest));
}

}  // namespace halvorix::agent
