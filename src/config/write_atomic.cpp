#include "config/write_atomic.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"

namespace halvorix::config {

namespace {

// Removes the temporary name on every way out; after a successful rename it finds nothing.
class TempName {
 public:
  explicit TempName(std::string path) : path_(std::move(path)) {}
  ~TempName() { ::unlink(path_.c_str()); }
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

Result<void> FillAndSync(int fd, std::string_view bytes, const std::string& name) {
  if (::fchmod(fd, 0600) != 0) return Fail(errors::PathError("chmod", name, errno));
  if (auto written = WriteAll(fd, bytes, name); !written) return written;
  return SyncFile(fd, name);
}

}  // namespace

Result<void> writeAtomic(const std::string& path, std::string_view bytes) {
  const std::string dir = ParentDir(path);
  // The writer's id in the name lets the next command remove the file at once if we are killed.
  std::string pattern = JoinPath(dir, fmt::format(".tmp-{}-XXXXXX", static_cast<long>(::getpid())));
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail(errors::PathError("createtemp", JoinPath(dir, ".tmp-*"), errno));
  const TempName temp(name.data());

  auto filled = FillAndSync(fd, bytes, temp.Path());
  if (!filled) {
    ::close(fd);
    return filled;
  }
  if (::close(fd) != 0) return Fail(errors::PathError("close", temp.Path(), errno));
  if (::rename(temp.Path().c_str(), path.c_str()) != 0) {
    const int code = errno;
    return Fail(Error::WithPayload(fmt::format("rename {} {}: {}", temp.Path(), path, errors::ErrnoText(code)),
                                   Errno{code}));
  }
  // The new name itself must reach the disk too, or a crash can bring back the old file.
  return SyncDir(dir);
}

}  // namespace halvorix::config
