// Starting a program by absolute path (never through a shell) and collecting its output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorix {

enum class OutputMode {
  kSeparate,  // standard output and standard error apart
  kCombined,  // both interleaved into one text
};

struct ProcessOutcome {
  std::string out;  // standard output, or both streams interleaved in kCombined mode
  std::string err;  // standard error in kSeparate mode
  // Empty on success. Otherwise "exit status N", "signal: killed", the reason the program could
  // not start, or the context's error when it ended before the program could start or while
  // a program that had exited still left its output open (through a process it started).
  Error error;
  bool started = false;
  int exit_code = -1;  // -1 unless the program exited by itself
};

// What is kept of each output stream; the rest is read and dropped. Far above anything a
// system tool prints, it keeps a hostile input that expands hugely from filling the memory.
inline constexpr std::size_t kMaxOutput = 64u << 20;

// Runs path with args. The environment is this process's own, without HALVORIX_ENROL_TOKEN,
// followed by LC_ALL=C and LANG=C (last, so they win), standard input is empty, and the program runs in a process group of its
// own that is killed when ctx ends.
ProcessOutcome RunProcess(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          OutputMode mode);

struct RunOptions {
  // When above zero, the end of ctx first sends SIGTERM to the program's process group (and the
  // program), which a program such as sudo passes on to what it started, and sends SIGKILL only
  // when the program has not exited within this time.
  std::chrono::nanoseconds termGrace{0};
};
ProcessOutcome RunProcess(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          OutputMode mode, const RunOptions& options);

}  // namespace halvorix
