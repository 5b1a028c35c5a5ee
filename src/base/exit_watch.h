// Notification of a child's exit, so that waiting for it needs no timer.
#pragma once

#include <sys/types.h>

#include "base/fd.h"

namespace halvorix {

// A descriptor that polls readable once the child pid has exited (it need not be reaped yet):
// a pidfd on Linux, a kqueue watching the process on macOS. Empty when the system cannot give
// one, for instance when the child has already exited on macOS; the caller then looks for the
// exit now and then.
UniqueFd WatchExit(pid_t pid);

}  // namespace halvorix
