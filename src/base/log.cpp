#include "base/log.h"

#include "base/quote.h"

namespace halvorix {

Logger::Logger(Sink sink, Clock clock) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->clock = std::move(clock);
}

Logger Logger::ToStream(std::ostream& out) {
  return Logger([&out](std::string_view line) {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
  });
}

void Logger::Print(std::string_view message) const {
  if (message.ends_with('\n')) message.remove_suffix(1);
  // Messages carry texts from outside (names and errors from the service): a line break in them
  // must not start a line that looks like the logger's, nor an escape reach a terminal.
  const std::string text = EscapeControls(message);
  std::string line = "halvorix-agent ";
  std::lock_guard lock(shared_->mu);
  line += FormatLogTime(shared_->clock());
  line += ' ';
  line += text;
  line += '\n';
  shared_->sink(line);
}

}  // namespace halvorix
