// The line logger: "halvorix-agent 2026/12/15 04:07:09 message", in UTC, one write per line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/times.h"

namespace halvorix {

class Logger {
 public:
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<Time()>;

  explicit Logger(Sink sink, Clock clock = Now);
  // A logger that writes to a stream (flushed after every line).
  static Logger ToStream(std::ostream& out);

  // Writes one line: control characters in the message are escaped as EscapeControls does
  // (base/quote.h), and one line break ends it (a message's own final line break is that one).
  void Print(std::string_view message) const;

  template <typename... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) const {
    Print(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  struct Shared {
    std::mutex mu;
    Sink sink;
    Clock clock;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace halvorix
