#include "config/pending.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/store.h"

namespace halvorix::config {

namespace {

constexpr std::size_t kMaxLine = 65536;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimQuotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

}  // namespace

const Error& ErrNoPending() {
  static const Error err = Error::Sentinel("no pending enrolment");
  return err;
}

Pending parsePending(std::string_view bytes) {
  Pending p;
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxLine) break;  // an over-long line ends the reading
    line = TrimSpace(line);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ToLower(TrimSpace(line.substr(0, eq)));
    const std::string_view value = TrimQuotes(TrimSpace(line.substr(eq + 1)));
    if (key == "server") {
      p.Server = std::string(value);
    } else if (key == "token") {
      p.Token = std::string(value);
    }
  }
  return p;
}

std::string formatPending(std::string_view server, std::string_view token) {
  return fmt::format("[enrol]\r\nserver={}\r\ntoken={}\r\n", server, token);
}

Result<config::Pending> Store::Pending() const {
  const std::string path = PathOf(kPendingFile);
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (IsNotExist(bytes.error())) return Fail(ErrNoPending());
    return Fail(bytes.error());
  }
  config::Pending p = parsePending(*bytes);
  if (p.Token.empty()) return Fail(errors::Errorf("{} has no token", path));
  return p;
}

Result<void> Store::SavePending(std::string_view server, std::string_view token) const {
  if (token.empty()) return Fail(Error::New("no token to save"));
  constexpr std::string_view kBreaks = "\r\n";
  if (token.find_first_of(kBreaks) != std::string_view::npos || server.find_first_of(kBreaks) != std::string_view::npos) {
    return Fail(Error::New("the server or token contains a line break"));
  }
  return replaceFile(kPendingFile, formatPending(server, token));
}

Result<void> Store::ClearPending() const { return removeFile(PathOf(kPendingFile)); }

Result<void> Store::RejectPending(std::string_view reason) const {
  if (auto cleared = ClearPending(); !cleared) return cleared;
  const std::string path = PathOf(kPendingFailedFile);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(errors::PathError("open", path, errno));
  std::string bytes(reason);
  bytes += '\n';
  auto written = WriteAll(fd, bytes, path);
  if (::close(fd) != 0 && written) return Fail(errors::PathError("close", path, errno));
  return written;
}

}  // namespace halvorix::config
