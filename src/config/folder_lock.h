// An exclusive lock that the writers of the enrolment pair (agent.json and device.token) hold
// while they change it, so that a reader that sees the pair half changed can wait for the
// writer and tell a save in progress from one that was killed. The kernel drops the lock when
// its holder dies, however it dies.
#pragma once

#include <string>

#include "base/error.h"
#include "base/fd.h"

namespace halvorix::config {

inline constexpr const char* kLockFile = "agent.lock";

class FolderLock {
 public:
  // Waits for the lock on dir's lock file (made empty, mode 0600, when missing).
  static Result<FolderLock> Take(const std::string& dir);

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace halvorix::config
