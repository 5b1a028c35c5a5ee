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

  const std::string fresh = destination + ".new";
  auto created = createFresh(fresh, 0755);
  if (!created) return Fail(created.error());
  UniqueFd out = std::move(*created);
  auto fail = [&](Error err) {
    out.Reset();
    ::unlink(fresh.c_str());
    return Fail(std::move(err));
  };
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errors::PathError("read", source, errno));
    if (n == 0) break;
    if (auto written = WriteAll(out.Get(), std::string_view(buffer, static_cast<std::size_t>(n)), fresh); !written) {
      return fail(written.error());
    }
  }
  if (::fsync(out.Get()) != 0) return fail(errors::PathError("sync", fresh, errno));
  if (::fchmod(out.Get(), 0755) != 0) return fail(errors::PathError("chmod", fresh, errno));
  out.Reset();
  if (::rename(fresh.c_str(), destination.c_str()) != 0) {
    const Error cause = errors::PathError("rename", fresh, errno);
    ::unlink(fresh.c_str());
    return Fail(errors::Wrapf(cause, "install {}: {}", destination, cause));
  }
  return {};
}

}  // namespace halvorix::service
