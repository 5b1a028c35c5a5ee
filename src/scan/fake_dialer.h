// A pretend network behind the Dialer, for the engine's tests: each attempt's outcome and delay
// come from a function; an attempt without an outcome never ends until it is abandoned.
// With a PretendClock the waits take no real time: a wait moves the clock on to its deadline or
// to the next answer, whichever comes first.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "scan/dialer.h"

namespace halvorix::scan {

// Time that moves only when it is moved; the scan reads it through Options::pretendNow.
class PretendClock {
 public:
  SteadyTime Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void MoveTo(SteadyTime t) {
    std::lock_guard lock(mu_);
    now_ = std::max(now_, t);
  }

 private:
  mutable std::mutex mu_;
  SteadyTime now_ = SteadyTime{} + std::chrono::hours(1);
};

class FakeDialer final : public Dialer {
 public:
  struct Answer {
    std::optional<Error> err;  // nullopt: no answer at all; an empty error: accepted
    std::chrono::nanoseconds after{0};
  };
  using Answers = std::function<Answer(IPv4, int port)>;
  // What the test is told of: an attempt begun, reported as ended or abandoned; a knock.
  struct Hooks {
    std::function<void(std::uint64_t, IPv4, int)> begun;
    std::function<void(std::uint64_t)> ended;
    std::function<void(std::uint64_t)> abandoned;
    std::function<void(IPv4)> knocked;
  };

  FakeDialer(Answers answers, Hooks hooks, PretendClock* clock = nullptr)
      : answers_(std::move(answers)), hooks_(std::move(hooks)), clock_(clock) {}

  void Begin(std::uint64_t id, IPv4 addr, int port) override {
    if (hooks_.begun) hooks_.begun(id, addr, port);
    const Answer a = answers_(addr, port);
    if (!a.err) return;
    std::lock_guard lock(mu_);
    due_.push_back({id, Now() + a.after, *a.err});
  }

  void Abandon(std::uint64_t id) override {
    if (hooks_.abandoned) hooks_.abandoned(id);
    std::lock_guard lock(mu_);
    std::erase_if(due_, [&](const Due& d) { return d.id == id; });
  }

  std::vector<Ended> Wait(SteadyTime deadline) override {
    std::unique_lock lock(mu_);
    auto first = [&] {
      SteadyTime at = deadline;
      for (const Due& d : due_) at = std::min(at, d.at);
      return at;
    };
    if (clock_ && !woken_) {
      // Nothing else can happen while the scan waits on a pretend clock: a wait for nothing
      // would never end.
      if (first() == SteadyTime::max()) {
        std::fputs("FakeDialer: the scan waits for nothing on a pretend clock\n", stderr);
        std::abort();
      }
      clock_->MoveTo(first());
    }
    while (!woken_ && Now() < first()) {
      if (first() == SteadyTime::max()) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, first());
      }
    }
    woken_ = false;
    std::vector<Ended> out;
    const SteadyTime now = Now();
    for (const Due& d : due_) {
      if (d.at <= now) out.push_back({d.id, d.err});
    }
    std::erase_if(due_, [&](const Due& d) { return d.at <= now; });
    lock.unlock();
    if (hooks_.ended) {
      for (const Ended& e : out) hooks_.ended(e.id);
    }
    return out;
  }

  void Wake() override {
    std::lock_guard lock(mu_);
    woken_ = true;
    cv_.notify_all();
  }

  void Knock(IPv4 addr) override {
    if (hooks_.knocked) hooks_.knocked(addr);
  }

 private:
  SteadyTime Now() const { return clock_ ? clock_->Now() : std::chrono::steady_clock::now(); }

  struct Due {
    std::uint64_t id;
    SteadyTime at;
    Error err;
  };

  Answers answers_;
  Hooks hooks_;
  PretendClock* clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Due> due_;
  bool woken_ = false;
};

}  // namespace halvorix::scan
