#include "base/log.h"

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
  std::string line = "halvorix-agent ";
  std::lock_guard lock(shared_->mu);
  line += FormatLogTime(shared_->clock());
  line += ' ';
  line += message;
  if (line.back() != '\n') line += '\n';
  shared_->sink(line);
}

}  // namespace halvorix
