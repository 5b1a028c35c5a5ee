#include <sys/event.h>
#include <unistd.h>

#include "base/exit_watch.h"

namespace halvorix {

UniqueFd WatchExit(pid_t pid) {
  // A kqueue is not inherited by children, and polls readable when its event is pending.
  UniqueFd queue(kqueue());
  if (!queue) return queue;
  struct kevent change;
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  // Fails with ESRCH for a child that has already exited: the caller's next look reaps it.
  if (kevent(queue.Get(), &change, 1, nullptr, 0, nullptr) != 0) return UniqueFd();
  return queue;
}

}  // namespace halvorix
