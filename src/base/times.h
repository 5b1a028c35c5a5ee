// Instants, RFC 3339 texts and durations in the notation that people and the service read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix {

// An instant with nanoseconds (the system clock alone is only microseconds on macOS).
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

Time Now();
inline bool IsZero(Time t) { return t.time_since_epoch().count() == 0; }
Time TruncateToSeconds(Time t);
Time TruncateToMilliseconds(Time t);

// RFC 3339 with the fraction only when non-zero (trailing zeros dropped):
// 2026-03-05T14:07:09Z, or with an offset, 2026-03-05T15:07:09.5+01:00.
std::string FormatRFC3339(Time t, std::chrono::seconds offset = std::chrono::seconds(0));

// An RFC 3339 text read back: the instant, the UTC offset it was written with, and the text
// itself (for a value that is stored as received, with its precision).
struct ParsedTime {
  Time time;
  std::chrono::seconds offset{0};
  std::string text;
};
Result<ParsedTime> ParseRFC3339(std::string_view text);

// "2026/12/15 04:07:09" in UTC, for log lines.
std::string FormatLogTime(Time t);

// Durations as people read them: 4h0m0s, 15m0s, 1.5s, 0s, 250ms.
std::string FormatDuration(std::chrono::nanoseconds d);
// The same notation read back: "300ms", "-1.5h", "2h45m".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace halvorix
