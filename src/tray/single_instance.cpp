#include "tray/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/fd.h"
#include "base/fs.h"

namespace halvorix::tray {

int SystemLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

Instance singleInstance(const std::optional<std::string>& home, const LockFn& lock) {
  Instance unprotected{[] {}, true};
  if (!home || home->empty()) return unprotected;
  const std::string folder = *home + "/Library/Caches/Halvorix";
  (void)MakeDirAll(folder, 0700);  // a failure shows when the file cannot be opened
  // Close on exec: a browser started from the menu must not carry the lock away with it.
  auto file = std::make_shared<UniqueFd>(::open((folder + "/tray.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!*file) return unprotected;
  const int result = lock(file->Get());
  if (result == EWOULDBLOCK || result == EAGAIN) return Instance{[] {}, false};
  if (result != 0) return unprotected;
  return Instance{[file] { file->Reset(); }, true};
}

}  // namespace halvorix::tray
