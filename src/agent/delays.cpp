#include <algorithm>

#include "agent/loop.h"

namespace halvorix::agent {

std::chrono::nanoseconds jitter(std::chrono::nanoseconds d, const std::function<std::int64_t(std::int64_t)>& random) {
  const std::int64_t j = d.count() / 10;
  if (j <= 0) return d;
  return d - std::chrono::nanoseconds(j) + std::chrono::nanoseconds(random(2 * j));
}

std::chrono::nanoseconds backoff(std::int64_t n) {
  return std::chrono::minutes(1) * (std::int64_t{1} << std::clamp<std::int64_t>(n, 0, 10));
}

std::chrono::nanoseconds retryDelay(std::chrono::seconds hint) {
  // Clamped in seconds: a huge hint would overflow as nanoseconds.
  return std::clamp<std::chrono::seconds>(hint, std::chrono::minutes(1), std::chrono::hours(24));
}

}  // namespace halvorix::agent
