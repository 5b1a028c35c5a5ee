// A pretend network behind the Dialer, for the engine's tests: each attempt's outcome and delay
// come from a function; an attempt without an outcome never ends until it is abandoned.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "scan/dialer.h"

namespace halvorix::scan {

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

  FakeDialer(Answers answers, Hooks hooks) : answers_(std::move(answers)), hooks_(std::move(hooks)) {}

  void Begin(std::uint64_t id, IPv4 addr, int port) override {
    if (hooks_.begun) hooks_.begun(id, addr, port);
    const Answer a = answers_(addr, port);
    if (!a.err) return;
    std::lock_guard lock(mu_);
    due_.push_back({id, std::chrono::steady_clock::now() + a.after, *a.err});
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
    while (!woken_ && std::chrono::steady_clock::now() < first()) {
      if (first() == SteadyTime::max()) {
        cv_.wait(lock);
      } else {
        cv_.wait_until(lock, first());
      }
    }
    woken_ = false;
    std::vector<Ended> out;
    const SteadyTime now = std::chrono::steady_clock::now();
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
  struct Due {
    std::uint64_t id;
    SteadyTime at;
    Error err;
  };

  Answers answers_;
  Hooks hooks_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Due> due_;
  bool woken_ = false;
};

}  // namespace halvorix::scan
