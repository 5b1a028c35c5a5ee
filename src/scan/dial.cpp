#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/fd.h"
#include "scan/run.h"

namespace halvorix::scan {

Error dialTCP(const Context& ctx, const std::string& address, std::chrono::nanoseconds timeout) {
  const auto colon = address.rfind(':');
  IPv4 ip;
  if (colon == std::string::npos || !ParseIPv4(address.substr(0, colon), ip)) {
    return errors::Errorf("dial tcp4 {}: bad address", address);
  }
  const int port = std::atoi(address.c_str() + colon + 1);
  if (auto err = ctx.Err()) return err;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (!fd) return errors::FromErrno(errno);
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(ip.value);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return {};
  if (errno != EINPROGRESS) return errors::FromErrno(errno);
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto err = ctx.Err()) return err;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error::New("i/o timeout");
    // Short slices so that a cancelled scan stops waiting soon.
    pollfd p{fd.Get(), POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 50)));
    if (n < 0 && errno != EINTR) return errors::FromErrno(errno);
    if (n <= 0) continue;
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errors::FromErrno(errno);
    return soError == 0 ? Error{} : errors::FromErrno(soError);
  }
}

}  // namespace halvorix::scan
