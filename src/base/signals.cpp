#include "base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace halvorix {
namespace {

// The write end of the dispatcher's self-pipe, set once before any handler is installed.
volatile sig_atomic_t g_signal_pipe = -1;

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  if (g_signal_pipe >= 0) {
    [[maybe_unused]] auto n = write(g_signal_pipe, &byte, 1);
  }
  errno = saved;
}

class Dispatcher {
 public:
  static Dispatcher& Instance() {
    static Dispatcher* dispatcher = new Dispatcher();  // lives until exit; its thread uses it
    return *dispatcher;
  }

  std::uint64_t Add(std::vector<int> signals, CancelFunc cancel) {
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    for (int sig : signals) {
      if (CountFor(sig) == 0 && !saved_.contains(sig)) saved_[sig] = Install(sig);
    }
    listeners_.emplace(id, Listener{std::move(signals), std::move(cancel)});
    return id;
  }

  void Remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = listeners_.find(id);
    if (it == listeners_.end()) return;
    std::vector<int> signals = it->second.signals;
    listeners_.erase(it);
    for (int sig : signals) {
      if (CountFor(sig) == 0 && saved_.contains(sig)) {
        // Back to what the signal did before, which may be ignoring it (as under nohup).
        sigaction(sig, &saved_[sig], nullptr);
        saved_.erase(sig);
      }
    }
  }

 private:
  struct Listener {
    std::vector<int> signals;
    CancelFunc cancel;
  };

  Dispatcher() {
    int fds[2];
    if (pipe(fds) == 0) {
      for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      read_fd_ = fds[0];
      g_signal_pipe = fds[1];
      std::thread([this] { Loop(); }).detach();
    }
  }

  int CountFor(int sig) const {
    int n = 0;
    for (const auto& [id, l] : listeners_) {
      for (int s : l.signals) n += s == sig;
    }
    return n;
  }

  // Installs the dispatcher's handler and returns the action it replaces.
  static struct sigaction Install(int sig) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(sig, &action, &previous);
    return previous;
  }

  void Loop() {
    for (;;) {
      unsigned char byte;
      ssize_t n = read(read_fd_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      const int sig = byte;
      std::vector<CancelFunc> to_cancel;
      {
        std::lock_guard lock(mu_);
        for (const auto& [id, l] : listeners_) {
          for (int s : l.signals) {
            if (s == sig) to_cancel.push_back(l.cancel);
          }
        }
      }
      if (to_cancel.empty()) {
        // Nobody listens any more and the previous action is back: let it act.
        raise(sig);
        continue;
      }
      for (auto& cancel : to_cancel) cancel();
    }
  }

  std::mutex mu_;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<int, struct sigaction> saved_;  // actions replaced while someone listens
  std::uint64_t next_id_ = 1;
  int read_fd_ = -1;
};

}  // namespace

std::pair<Context, CancelFunc> NotifyContext(const Context& parent, std::initializer_list<int> signals) {
  auto [ctx, cancel] = WithCancel(parent);
  Dispatcher& dispatcher = Dispatcher::Instance();
  const std::uint64_t id = dispatcher.Add(std::vector<int>(signals), cancel);
  CancelFunc release = [&dispatcher, id, cancel] {
    dispatcher.Remove(id);
    cancel();
  };
  return {ctx, release};
}

}  // namespace halvorix
