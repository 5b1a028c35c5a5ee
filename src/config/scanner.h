// The machine's own record of its network scanner (scanner.json).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/times.h"

namespace halvorix::config {

inline constexpr std::string_view kScannerFile = "scanner.json";

struct Scanner {
  bool Enabled = false;
  std::optional<Time> ChangedAt;
  std::string ChangedBy;
  std::optional<Time> LastScanStartedAt;
  std::optional<Time> LastScanSentAt;
  std::int64_t LastScanDevices = 0;
  std::string LastScanError;
  // The service's own "scan_requested_at", kept with its precision and UTC offset.
  std::optional<ParsedTime> LastRequestHandled;
};

// The record as JSON, keys in field order; the agent's own times are cut to whole seconds.
Json ToJson(const Scanner& s);
// The record from a decoded document; unknown keys are ignored, a wrong type is an error.
Result<Scanner> ScannerFromJson(const JsonDoc& j);

}  // namespace halvorix::config
