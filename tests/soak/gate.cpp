#include "gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace halvorix::soak {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool writeAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

Gate::Gate(int targetPort) : target_(targetPort) { listenOn(0); }

Gate::~Gate() {
  Refuse();
  reap(true);
}

void Gate::listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    throw std::runtime_error("gate: cannot listen on 127.0.0.1:" + std::to_string(port) + ": errno " +
                             std::to_string(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("gate: pipe");
  listener_ = fd;
  acceptor_ = std::thread([this, fd, wake = wake_[0]] { acceptLoop(fd, wake); });
}

void Gate::Refuse() {
  std::lock_guard<std::mutex> lock(mu_);
  if (listener_ < 0) return;
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listener_ = -1;
}

void Gate::Admit() {
  std::lock_guard<std::mutex> lock(mu_);
  if (listener_ >= 0) return;
  listenOn(port_);
}

bool Gate::Refusing() const {
  std::lock_guard<std::mutex> lock(mu_);
  return listener_ < 0;
}

void Gate::ResetNext() {
  std::lock_guard<std::mutex> lock(relayMu_);
  resetNext_ = true;
}

void Gate::acceptLoop(int listener, int wake) {
  while (true) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    bool reset = false;
    {
      std::lock_guard<std::mutex> lock(relayMu_);
      reset = std::exchange(resetNext_, false);
    }
    if (reset) {
      // A zero linger time makes close send a reset instead of an orderly end.
      const linger hard{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(client);
      ++resets_;
      continue;
    }
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(relayMu_);
    relays_.push_back({std::thread([this, client, done] {
                         relay(client);
                         *done = true;
                       }),
                       done});
  }
}

void Gate::relay(int client) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(target_);
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char buffer[16384];
    while (true) {
      pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      // A relay nobody uses for a minute of real time is given up.
      if (::poll(fds, 2, 60'000) <= 0) break;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        ended = n <= 0 || !writeAll(fds[1 - i].fd, buffer, n);
      }
      if (ended) break;
    }
  }
  ::close(upstream);
  ::close(client);
}

void Gate::reap(bool all) {
  std::lock_guard<std::mutex> lock(relayMu_);
  for (auto it = relays_.begin(); it != relays_.end();) {
    if (all || *it->done) {
      it->thread.join();
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace halvorix::soak
