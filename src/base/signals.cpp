#include "base/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "base/signal_watch.h"

namespace halvorix {
namespace {

// The write end of the dispatcher's self-pipe, set once before any handler is installed.
volatile sig_atomic_t g_signal_pipe = -1;
// Its read end, which the waits watch, and how many listeners there are of any signal.
std::atomic<int> g_watch_fd{-1};
std::atomic<int> g_registered{0};
// Set by the handler after its byte is in the pipe; cleared before the pipe is drained, so a
// signal is never left behind unseen.
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");

// How many listeners each signal has, as the handler sees it. A signal that arrived while
// someone listened was handled, even when its listener is gone by the time it is dispatched; one
// that arrived while the handler was being taken away is marked, and acts as it would have.
std::atomic<int> g_listeners[NSIG];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");
constexpr unsigned char kUnheard = 0x80;
static_assert(NSIG <= kUnheard, "signal numbers fit below the mark");

void OnSignal(int sig) {
  const int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (g_listeners[sig].load() == 0) byte |= kUnheard;
  if (g_signal_pipe >= 0) {
    [[maybe_unused]] auto n = write(g_signal_pipe, &byte, 1);
    g_pending.store(true);
  }
  errno = saved;
}

class Dispatcher {
 public:
  static Dispatcher& Instance() {
    static Dispatcher* dispatcher = new Dispatcher();  // lives until exit: the waits use its pipe
    return *dispatcher;
  }

  std::uint64_t Add(std::vector<int> signals, CancelFunc cancel) {
    std::lock_guard lock(mu_);
    g_registered.fetch_add(1);
    const std::uint64_t id = next_id_++;
    for (int sig : signals) {
      if (CountFor(sig) == 0 && !saved_.contains(sig)) saved_[sig] = Install(sig);
      g_listeners[sig].fetch_add(1);
    }
    listeners_.emplace(id, Listener{std::move(signals), std::move(cancel)});
    return id;
  }

  void Remove(std::uint64_t id) {
    {
      std::lock_guard lock(mu_);
      auto it = listeners_.find(id);
      if (it == listeners_.end()) return;
      std::vector<int> signals = it->second.signals;
      listeners_.erase(it);
      g_registered.fetch_sub(1);
      for (int sig : signals) {
        g_listeners[sig].fetch_sub(1);
        if (CountFor(sig) == 0 && saved_.contains(sig)) {
          // Back to what the signal did before, which may be ignoring it (as under nohup).
          sigaction(sig, &saved_[sig], nullptr);
          saved_.erase(sig);
        }
      }
    }
    // A signal that came while its handler was being taken away acts now, not whenever some
    // wait next looks.
    Dispatch();
  }

  void Dispatch() {
    g_pending.store(false);
    for (;;) {
      unsigned char bytes[32];
      const ssize_t n = read(read_fd_, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // drained (the read end does not block)
      for (ssize_t i = 0; i < n; ++i) Deliver(bytes[i]);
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
      for (int fd : fds) fcntl(fd, F_SETFL, O_NONBLOCK);
      read_fd_ = fds[0];
      g_signal_pipe = fds[1];
      g_watch_fd.store(fds[0]);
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

  void Deliver(unsigned char byte) {
    const bool unheard = (byte & kUnheard) != 0;
    const int sig = byte & ~kUnheard;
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
      // Nobody listened when it arrived and the previous action is back: let it act. One that
      // arrived while someone listened was theirs, and they are done.
      if (unheard) raise(sig);
      return;
    }
    // Outside the lock: the cancellations run callbacks that may register or release listeners.
    for (auto& cancel : to_cancel) cancel();
  }

  std::mutex mu_;
  std::map<std::uint64_t, Listener> listeners_;
  std::map<int, struct sigaction> saved_;  // actions replaced while someone listens
  std::uint64_t next_id_ = 1;
  int read_fd_ = -1;
};

}  // namespace

namespace signal_watch {

int Fd() { return g_registered.load() > 0 ? g_watch_fd.load() : -1; }

bool Pending() { return g_pending.load(); }

void Dispatch() {
  // Only a handler sets the flag or fills the pipe, and only the dispatcher installs handlers.
  if (g_watch_fd.load() >= 0) Dispatcher::Instance().Dispatch();
}

}  // namespace signal_watch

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
