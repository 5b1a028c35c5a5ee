// Cancellation contexts: a tree of contexts with deadlines, cancellation and a reason.
//
// Cancellation spreads from a context to its children at once. A deadline is seen by Err() and
// by the waits below, which wake at the deadline; code that blocks in a system call passes the
// time left (Remaining) as its own time limit and also listens with OnDone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace halvorix {

using SteadyTime = std::chrono::steady_clock::time_point;

// The reasons a context ended: "context canceled" and "context deadline exceeded".
const Error& ErrCanceled();
const Error& ErrDeadlineExceeded();

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // Empty while the context is live; otherwise ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

  // The earliest deadline of this context and its ancestors.
  std::optional<SteadyTime> Deadline() const;
  // Time left until the deadline (zero when past); nullopt without a deadline.
  std::optional<std::chrono::nanoseconds> Remaining() const;

  // Sleeps for d or until the context ends, whichever is first. Returns Err() at the end, so an
  // empty error means the whole time passed.
  Error SleepFor(std::chrono::nanoseconds d) const;

  // Calls fn once when the context is cancelled (at once if it already ended). Deadlines call it
  // only when something has looked at the context after they passed. The returned function
  // removes the registration; call it before fn's captures go away: once it returns, fn is not
  // running on another thread and will not run. (It waits for a call under way, so do not hold
  // a lock there that fn takes.)
  std::function<void()> OnDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;

  static std::pair<Context, std::function<void()>> Derive(const Context& parent, std::optional<SteadyTime> deadline);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context&, SteadyTime);
  friend std::pair<Context, std::function<void()>> WithCancel(const Context&);
};

// The function that ends a derived context and frees its registration with the parent.
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::nanoseconds timeout);

// Calls cancel when the object goes out of scope.
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc cancel) : cancel_(std::move(cancel)) {}
  ~ScopedCancel() {
    if (cancel_) cancel_();
  }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  CancelFunc cancel_;
};

}  // namespace halvorix
