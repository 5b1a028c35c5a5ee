#include "base/context.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "base/signal_watch.h"

namespace halvorix {

const Error& ErrCanceled() {
  static const Error err = Error::Sentinel("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err = Error::Sentinel("context deadline exceeded");
  return err;
}

namespace {

// t + d without overflow: a duration too long for the clock means "never".
SteadyTime Later(SteadyTime t, std::chrono::nanoseconds d) {
  const auto room = SteadyTime::max() - t;
  if (d >= std::chrono::duration_cast<std::chrono::nanoseconds>(room)) return SteadyTime::max();
  return t + std::chrono::duration_cast<SteadyTime::duration>(d);
}

}  // namespace

struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<SteadyTime> deadline;  // this context's own deadline

  std::mutex mu;
  std::condition_variable cv;
  Error err;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  std::uint64_t running_id = 0;  // the callback being called, if any
  std::thread::id running_thread;

  // Whether a deadline ended this context before anything else did, even if nobody looked at
  // the time: its own, or that of an ancestor that had not ended for another reason by then.
  bool DeadlinePassedFirst() {
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return true;
    for (State* s = parent.get(); s; s = s->parent.get()) {
      {
        std::lock_guard lock(s->mu);
        if (s->err) return false;  // its reason has already reached us
      }
      if (s->deadline && now >= *s->deadline) return true;
    }
    return false;
  }

  // Ends the context with reason, or with the deadline when that came first.
  void Cancel(Error reason) {
    const bool expired = DeadlinePassedFirst();
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = expired ? ErrDeadlineExceeded() : std::move(reason);
    }
    cv.notify_all();
    // No callback is added once err is set. Each is taken out just before it runs, so that a
    // removal before then keeps it from running and a removal during the call can wait for it.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (callbacks.empty()) break;
        auto first = callbacks.begin();
        fn = std::move(first->second);
        running_id = first->first;
        running_thread = std::this_thread::get_id();
        callbacks.erase(first);
      }
      fn();
      {
        std::lock_guard lock(mu);
        running_id = 0;
      }
      cv.notify_all();
    }
  }

  // Registers fn for the end of this context; nullopt (fn not kept) if it has already ended.
  std::optional<std::uint64_t> AddCallback(std::function<void()>& fn) {
    if (Err()) return std::nullopt;
    std::lock_guard lock(mu);
    if (err) return std::nullopt;
    const std::uint64_t id = next_id++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  // Removes a callback. With wait set, a call that another thread has under way is waited for.
  void RemoveCallback(std::uint64_t id, bool wait) {
    std::unique_lock lock(mu);
    callbacks.erase(id);
    if (!wait) return;
    cv.wait(lock, [&] { return running_id != id || running_thread == std::this_thread::get_id(); });
  }

  Error Err() {
    bool expired = false;
    {
      std::lock_guard lock(mu);
      if (err) return err;
      expired = deadline && std::chrono::steady_clock::now() >= *deadline;
    }
    if (expired) {
      Cancel(ErrDeadlineExceeded());
      std::lock_guard lock(mu);
      return err;
    }
    if (parent) {
      Error parent_err = parent->Err();
      if (parent_err) {
        Cancel(parent_err);
        std::lock_guard lock(mu);
        return err;
      }
    }
    return {};
  }

  std::optional<SteadyTime> EffectiveDeadline() const {
    std::optional<SteadyTime> result = deadline;
    for (const State* s = parent.get(); s; s = s->parent.get()) {
      if (s->deadline && (!result || *s->deadline < *result)) result = s->deadline;
    }
    return result;
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Error Context::Err() const {
  if (signal_watch::Pending()) signal_watch::Dispatch();
  return state_->Err();
}

std::optional<SteadyTime> Context::Deadline() const { return state_->EffectiveDeadline(); }

std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  auto left = *deadline - std::chrono::steady_clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(left), std::chrono::nanoseconds(0));
}

namespace {

// How often a sleep that cannot watch the signal pipe looks for a signal.
constexpr std::chrono::seconds kSignalLook{1};

// Waits on the context's own condition until it ends or until passes.
void WaitUntil(Context::State& state, SteadyTime until) {
  std::unique_lock lock(state.mu);
  const auto cancelled = [&] { return static_cast<bool>(state.err); };
  if (until == SteadyTime::max()) {
    state.cv.wait(lock, cancelled);
  } else {
    state.cv.wait_until(lock, until, cancelled);
  }
}

// SleepFor's wait that also watches the signal pipe; false when it could not set one up.
bool SleepWatchingSignals(const Context& ctx, Context::State& state, SteadyTime until) {
  auto wake = MakePipe();
  if (!wake) return false;
  fcntl(wake->write.Get(), F_SETFL, O_NONBLOCK);
  // The callback may run on another thread after the sleep: it owns the write end.
  auto wake_write = std::make_shared<UniqueFd>(std::move(wake->write));
  auto stop_listening = ctx.OnDone([wake_write] {
    const char byte = 1;
    [[maybe_unused]] auto n = write(wake_write->Get(), &byte, 1);
  });
  while (!ctx.Err()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) break;
    const auto left = std::chrono::floor<std::chrono::milliseconds>(until - now);
    if (left.count() == 0) {
      WaitUntil(state, until);  // below poll's resolution
      break;
    }
    const int timeout_ms = until == SteadyTime::max() ? -1 : static_cast<int>(std::min<long long>(left.count(), 60'000));
    // poll passes over a negative descriptor: no signal listened for any more.
    pollfd fds[2] = {{wake->read.Get(), POLLIN, 0}, {signal_watch::Fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) > 0 && fds[1].revents) signal_watch::Dispatch();
  }
  stop_listening();
  return true;
}

}  // namespace

Error Context::SleepFor(std::chrono::nanoseconds d) const {
  const SteadyTime wake = Later(std::chrono::steady_clock::now(), d);
  auto deadline = Deadline();
  const SteadyTime until = deadline ? std::min(wake, *deadline) : wake;
  // While a signal is listened for, this sleep may be the one that has to see it.
  if (signal_watch::Fd() < 0) {
    WaitUntil(*state_, until);
  } else if (!SleepWatchingSignals(*this, *state_, until)) {
    // No pipe to wake on (no descriptor left): look for a signal at least once a second.
    while (!Err() && std::chrono::steady_clock::now() < until) {
      WaitUntil(*state_, std::min(until, Later(std::chrono::steady_clock::now(), kSignalLook)));
    }
  }
  return Err();
}

std::function<void()> Context::OnDone(std::function<void()> fn) const {
  const auto id = state_->AddCallback(fn);
  if (!id) {
    fn();
    return [] {};
  }
  std::weak_ptr<State> weak = state_;
  return [weak, id = *id] {
    if (auto state = weak.lock()) state->RemoveCallback(id, true);
  };
}

std::pair<Context, CancelFunc> Context::Derive(const Context& parent, std::optional<SteadyTime> deadline) {
  auto state = std::make_shared<Context::State>();
  state->parent = parent.state_;
  state->deadline = deadline;
  std::weak_ptr<Context::State> weak = state;
  std::weak_ptr<Context::State> weak_parent = parent.state_;
  std::function<void()> end_child = [weak, weak_parent] {
    auto child = weak.lock();
    auto up = weak_parent.lock();
    if (child) child->Cancel(up ? up->Err() : ErrCanceled());
  };
  const auto id = parent.state_->AddCallback(end_child);
  if (!id) end_child();
  // The child's own end does not wait for the parent's callback: that only touches the child's
  // state, which it keeps alive itself, and waiting could tie the child's cancel to whatever the
  // child's own callbacks wait for.
  CancelFunc cancel = [state, weak_parent, id] {
    if (auto up = weak_parent.lock(); up && id) up->RemoveCallback(*id, false);
    state->Cancel(ErrCanceled());
  };
  return {Context(state), cancel};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  return Context::Derive(parent, deadline);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) { return Context::Derive(parent, std::nullopt); }

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return WithDeadline(parent, Later(std::chrono::steady_clock::now(), timeout));
}

}  // namespace halvorix
