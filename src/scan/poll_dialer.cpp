#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "base/fd.h"
#include "scan/dialer.h"

namespace halvorix::scan {

namespace {

constexpr std::uint16_t kDiscardPort = 9;

// No SOCK_CLOEXEC/SOCK_NONBLOCK on every system: set the flags afterwards.
UniqueFd NonBlockingSocket(int type) {
  UniqueFd fd(::socket(AF_INET, type, 0));
  if (!fd) return fd;
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

sockaddr_in Address(IPv4 addr, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(addr.value);
  return to;
}

// Milliseconds until deadline for poll, rounded up so that the wait never ends early.
int PollTimeout(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

class PollDialer final : public Dialer {
 public:
  explicit PollDialer(Pipe wake) : wake_(std::move(wake)) {}

  void Begin(std::uint64_t id, IPv4 addr, int port) override {
    UniqueFd fd = NonBlockingSocket(SOCK_STREAM);
    if (!fd) {
      ended_.push_back({id, errors::FromErrno(errno)});
      return;
    }
    const sockaddr_in to = Address(addr, port);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      ended_.push_back({id, {}});
      return;
    }
    if (errno != EINPROGRESS) {
      ended_.push_back({id, errors::FromErrno(errno)});
      return;
    }
    pending_.push_back({id, std::move(fd)});
  }

  void Abandon(std::uint64_t id) override {
    std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
  }

  std::vector<Ended> Wait(SteadyTime deadline) override {
    if (!ended_.empty()) return std::exchange(ended_, {});
    std::vector<pollfd> fds;
    fds.reserve(pending_.size() + 1);
    fds.push_back({wake_.read.Get(), POLLIN, 0});
    for (const Pending& p : pending_) fds.push_back({p.fd.Get(), POLLOUT, 0});
    const int n = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), PollTimeout(deadline));
    if (n <= 0) return {};  // the deadline, or a signal: the caller looks at the time again
    if (fds[0].revents) DrainWakeups();
    // fds[k + 1] belongs to pending_[k]; finished attempts leave the list after the walk.
    std::vector<Ended> out;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      if (!fds[k + 1].revents) continue;
      int soError = 0;
      socklen_t len = sizeof soError;
      const int code = ::getsockopt(pending_[k].fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ? errno : soError;
      out.push_back({pending_[k].id, code == 0 ? Error{} : errors::FromErrno(code)});
      pending_[k].fd.Reset();
    }
    std::erase_if(pending_, [](const Pending& p) { return !p.fd; });
    return out;
  }

  void Wake() override {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const auto n = ::write(wake_.write.Get(), &byte, 1);
  }

  void Knock(IPv4 addr) override {
    // A socket of its own each time: a datagram waiting for its neighbour counts against its
    // socket's send buffer until the kernel gives up on it.
    UniqueFd fd = NonBlockingSocket(SOCK_DGRAM);
    if (!fd) return;
    const sockaddr_in to = Address(addr, kDiscardPort);
    // A failure only means the neighbour is not looked up; the ARP reads tell.
    [[maybe_unused]] const auto n = ::sendto(fd.Get(), "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  struct Pending {
    std::uint64_t id;
    UniqueFd fd;
  };

  void DrainWakeups() {
    char buf[64];
    while (::read(wake_.read.Get(), buf, sizeof buf) > 0) {
    }
  }

  Pipe wake_;
  std::vector<Pending> pending_;
  std::vector<Ended> ended_;
};

}  // namespace

Result<std::unique_ptr<Dialer>> NewPollDialer() {
  auto wake = MakePipe();
  if (!wake) return Fail(wake.error());
  for (const UniqueFd* end : {&wake->read, &wake->write}) {
    ::fcntl(end->Get(), F_SETFL, ::fcntl(end->Get(), F_GETFL) | O_NONBLOCK);
  }
  return std::unique_ptr<Dialer>(std::make_unique<PollDialer>(std::move(*wake)));
}

}  // namespace halvorix::scan
