#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/token_input.h"
#include "base/fd.h"
#include "base/strings.h"
#include "build_config.h"

namespace halvorix::agent {

namespace {

bool hasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

Error systemError(const char* what, const std::string& shown, int code) {
  return errors::Wrapf(errors::FromErrno(code), "{} {}: {}", what, shown, errors::ErrnoText(code));
}

// Why a file that could not be opened is unusable: it is not there (or cannot be reached), it is
// no regular file, or it is one that this process may not read.
Error openFailure(const std::string& path, const std::string& shown, int openErrno) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError("could not open", shown, errno);
  if (!S_ISREG(st.st_mode)) return errors::Errorf("{} is not a file", shown);
  return systemError("could not read", shown, openErrno);
}

// shown names the file in every message: the path itself, or a description when the path must
// not be repeated.
Result<std::string> readToken(const std::string& path, const std::string& shown, std::optional<uid_t> owner) {
  // Non-blocking, so that a FIFO is opened at once instead of waiting for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Fail(openFailure(path, shown, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(systemError("could not read", shown, errno));
  if (!S_ISREG(st.st_mode)) return Fail(errors::Errorf("{} is not a file", shown));
  if (owner && st.st_uid != *owner && st.st_uid != 0) {
    return Fail(errors::Errorf("{} belongs to another user; name it with -token-file if you trust it", shown));
  }
  const std::string tooBig = fmt::format("{} is too big to be a token file", shown);
  if (st.st_size > static_cast<off_t>(kMaxTokenFile)) return Fail(Error::New(tooBig));

  // One byte more than allowed tells a file that grew after the check.
  std::string content(kMaxTokenFile + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd.Get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(systemError("could not read", shown, errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxTokenFile) return Fail(Error::New(tooBig));
  content.resize(got);
  auto token = tokenIn(content);
  if (!token) {
    return Fail(errors::Errorf("{} does not hold a Halvorix enrolment token (it starts with {})", shown,
                               build::kEnrolTokenPrefix));
  }
  return *token;
}

}  // namespace

std::optional<std::string> tokenIn(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  const std::string_view prefix = build::kEnrolTokenPrefix;
  while (true) {
    const std::size_t end = content.find('\n');
    const std::string_view line = TrimSpace(content.substr(0, end));
    if (line.size() >= 5 && line.size() <= 100 && line.starts_with(prefix) &&
        line.find_first_of(" \t") == std::string_view::npos && !hasControl(line)) {
      return std::string(line);
    }
    if (end == std::string_view::npos) return std::nullopt;
    content.remove_prefix(end + 1);
  }
}

Result<std::string> readTokenFile(const std::string& path) { return readToken(path, path, std::nullopt); }

Result<std::string> readTokenFileShownAs(const std::string& path, const std::string& shown) {
  return readToken(path, shown, std::nullopt);
}

Result<std::string> readTokenFileOwnedBy(const std::string& path, uid_t owner) { return readToken(path, path, owner); }

Result<void> checkTokenCharacters(std::string_view token) {
  if (hasControl(token)) {
    return Fail(Error::New("that is not an enrolment token: it holds a line break or another control character"));
  }
  return {};
}

}  // namespace halvorix::agent
