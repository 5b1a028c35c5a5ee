#include "base/fd.h"

#include <fcntl.h>

#include <cerrno>

namespace halvorix {

Result<Pipe> MakePipe() {
  int fds[2];
#if defined(__linux__)
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail(errors::FromErrno(errno));
#else
  if (pipe(fds) != 0) return Fail(errors::FromErrno(errno));
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace halvorix
