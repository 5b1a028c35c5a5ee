#include <sys/syscall.h>
#include <unistd.h>

#include "base/exit_watch.h"

namespace halvorix {

UniqueFd WatchExit(pid_t pid) {
#if defined(SYS_pidfd_open)
  // Through syscall: glibc 2.36 has the wrapper, older ones do not. The descriptor is close-on-exec.
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

}  // namespace halvorix
