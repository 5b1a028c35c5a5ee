// One app per user: an advisory lock on HOME/Library/Caches/Halvorix/tray.lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace halvorix::tray {

// flock(fd, LOCK_EX | LOCK_NB) as a seam: 0, or the errno value.
using LockFn = std::function<int(int fd)>;
int SystemLock(int fd);

struct Instance {
  std::function<void()> release;  // closes the lock file (safe to call more than once)
  bool proceed = true;            // false: another instance holds the lock
};

// Only a lock held by another process stops the app. Without a home folder, with a cache
// folder that cannot be written, or on a file system without locks (a network home), the app
// runs unprotected rather than not at all.
Instance singleInstance(const std::optional<std::string>& home, const LockFn& lock = SystemLock);

}  // namespace halvorix::tray
