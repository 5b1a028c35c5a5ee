// Running a system tool for a probe: bounded by its own time-out and the caller's deadline,
// with failures turned into the one-line messages that end up in the report's problems.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "collect/platform.h"

namespace halvorix::collect {

struct RunResult {
  std::string out;  // what the tool printed (both streams for runCombined), also on failure
  Error err;
};

// Standard output only; a failure names the exit status and the first line of standard error.
RunResult run(const Platform& os, const Context& ctx, std::chrono::nanoseconds timeout, const std::string& path,
              const std::vector<std::string>& args);
// Standard output and standard error interleaved, for tools that answer on either.
RunResult runCombined(const Platform& os, const Context& ctx, std::chrono::nanoseconds timeout,
                      const std::string& path, const std::vector<std::string>& args);

// A tool's complaint in short: trimmed, up to the first line feed, at most 300 bytes.
std::string firstLine(std::string_view text);

}  // namespace halvorix::collect
