#include "config/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/fs.h"

namespace halvorix::config {

Result<FolderLock> FolderLock::Take(const std::string& dir) {
  const std::string path = JoinPath(dir, kLockFile);
  // The file holds nothing; O_NOFOLLOW keeps a planted link from making us create a file elsewhere.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Fail(errors::PathError("open", path, errno));
  // flock, not fcntl locks: those belong to the process and would be dropped when any other
  // descriptor of the same file closes.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(errors::PathError("lock", path, errno));
  }
  return FolderLock(std::move(fd));
}

}  // namespace halvorix::config
