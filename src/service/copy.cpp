#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/fs.h"
#include "service/files.h"
#include "service/service.h"

namespace halvorix::service {

Result<void> copyBinary(const std::string& source, const std::string& destination) {
  struct stat from {}, to {};
  // The installed agent installing itself: nothing to copy.
  if (::stat(source.c_str(), &from) == 0 && ::stat(destination.c_str(), &to) == 0 && from.st_dev == to.st_dev &&
      from.st_ino == to.st_ino) {
    return {};
  }
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Fail(errors::PathError("open", source, errno));
  if (auto made = MakeDirAll(ParentDir(destination), 0755); !made) return made;

  return replaceFileWith(destination, 0755, [&](int out, const std::string& fresh) -> Result<void> {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(errors::PathError("read", source, errno));
      if (n == 0) return {};
      if (auto written = WriteAll(out, std::string_view(buffer, static_cast<std::size_t>(n)), fresh); !written) {
        return written;
      }
    }
  });
}

}  // namespace halvorix::service
