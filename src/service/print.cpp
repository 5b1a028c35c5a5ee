#include <charconv>

#include "base/strings.h"
#include "service/service.h"

namespace halvorix::service {

namespace {

// The text after "KEY = " on a line that holds only white space before the key; nullopt for
// any other line.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  line.remove_prefix(start);
  if (!line.starts_with(key) || !line.substr(key.size()).starts_with(" = ")) return std::nullopt;
  return line.substr(key.size() + 3);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

PrintState parsePrint(std::string_view output) {
  PrintState result;
  bool haveState = false, havePid = false;
  while (!output.empty() && !(haveState && havePid)) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!haveState) {
      // The whole rest of the line: launchd's states include "not running".
      if (auto value = valueOf(line, "state"); value && !value->empty() && !IsBlank((*value)[0])) {
        result.state = std::string(TrimSpace(*value));
        haveState = true;
        continue;
      }
    }
    if (!havePid) {
      if (auto value = valueOf(line, "pid"); value && !value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9') {
        std::int64_t pid = 0;
        const auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), pid);
        result.pid = ec == std::errc() ? pid : 0;
        havePid = true;
      }
    }
  }
  result.running = result.state == "running";
  return result;
}

}  // namespace halvorix::service
