// The report loop's wait when the wall clock is set or the machine sleeps: the loop runs with
// three injected clocks (the wall clock, the clock that counts sleep, and the sleeps themselves)
// and one event in the middle of its 4-hour wait.
#include <gtest/gtest.h>

#include <mutex>

#include "agent/agent_testing.h"
#include "agent/loop.h"
#include "status/status.h"

namespace halvorix::agent {
namespace {

using namespace halvorix::agent::testing;
using halvorix::testing::TempDir;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct Scenario {
  const char* name;
  nanoseconds at;          // into the wait, on the clock that counts sleep
  nanoseconds wallShift;   // the wall clock is set by this much
  nanoseconds machineNap;  // the machine sleeps this long (the sleeps' own clock stands still)
};

// The loop's surroundings: sleeping moves the wall clock and the elapsed clock together; the
// scenario's event happens in the middle of the sleep that spans its time.
class ClockScenario {
 public:
  explicit ClockScenario(const Scenario& s) : s_(s) {
    WriteEnrolment(dir_.Path(), service_.URL());
    env_.now = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return wall_;
    };
    env_.elapsed = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return elapsed_;
    };
    env_.random = [](std::int64_t n) { return n / 2; };  // no spread: the wait is the interval
    env_.collect = [this](const Context&) {
      std::lock_guard<std::mutex> lock(mu_);
      attempts_.push_back(elapsed_);
      return SampleReport();
    };
    env_.sleep = [this](const Context& ctx, nanoseconds d) { return sleep(ctx, d); };
  }

  void Run() {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    loop(ctx, dir_.Path(), Logger([](std::string_view) {}), env_);
  }

  std::vector<nanoseconds> attempts_;  // on the elapsed clock
  nanoseconds wokeAt_{-1};             // when the machine woke from its nap, if it napped
  std::vector<std::string> faults_;    // what the status file said wrongly, and when

 private:
  bool sleep(const Context& ctx, nanoseconds d) {
    std::unique_lock<std::mutex> lock(mu_);
    if (attempts_.size() >= 2) {
      cancel_();
      return false;
    }
    checkStatus();
    const nanoseconds start = elapsed_;
    const bool eventNow = !done_ && attempts_.size() == 1 && start + d > attempts_[0] + s_.at;
    if (eventNow) {
      done_ = true;
      // Half the step, then the event, then the rest of the step.
      wall_ += d / 2;
      elapsed_ += d / 2;
      wall_ += s_.wallShift + s_.machineNap;
      elapsed_ += s_.machineNap;
      if (s_.machineNap > nanoseconds::zero()) wokeAt_ = elapsed_;
      wall_ += d - d / 2;
      elapsed_ += d - d / 2;
    } else {
      wall_ += d;
      elapsed_ += d;
    }
    return !ctx.Done();
  }

  // The status file's next attempt, read as the wall clock stands at the start of each step,
  // must be when the attempt really comes (within a minute) and never in the past.
  void checkStatus() {
    if (attempts_.size() != 1) return;
    const auto read = status::Read({dir_ / "status.json"});
    if (!read.status || !read.status->NextAttemptAt) {
      faults_.push_back("no next attempt in the status file");
      return;
    }
    const Time shown = *read.status->NextAttemptAt;
    const nanoseconds left = attempts_[0] + hours(4) - elapsed_;
    const Time truth = wall_ + left;
    if (std::chrono::abs(shown - truth) > minutes(1) || shown < wall_) {
      faults_.push_back(FormatRFC3339(shown) + " shown at " + FormatRFC3339(wall_) + ", attempt due at " +
                        FormatRFC3339(truth));
    }
  }

  const Scenario s_;
  TempDir dir_;
  FakeService service_;
  std::istringstream in_;
  Env env_ = TestEnv(&in_);
  std::mutex mu_;
  Time wall_ = Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15));
  nanoseconds elapsed_{hours(100)};
  bool done_ = false;
  CancelFunc cancel_;
};

TEST(ClockScenarios, TheNextAttemptKeepsItsTimeAndTheStatusFollowsTheWallClock) {
  const Scenario scenarios[] = {
      {"nothing happens", minutes(30), {}, {}},
      {"wall clock set back a day", minutes(30), -hours(24), {}},
      {"wall clock set forward a year", minutes(30), hours(24 * 365), {}},
      {"wall clock set forward a year just before the attempt", hours(4) - seconds(20), hours(24 * 365), {}},
      {"wall clock drifts 50 s (no new status)", minutes(30), seconds(50), {}},
      {"machine sleeps 10 hours", hours(1), {}, hours(10)},
      {"machine sleeps 2 hours", hours(1), {}, hours(2)},
      {"machine sleeps 10 hours and wakes with the clock set back a day", hours(1), -hours(24), hours(10)},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    ClockScenario run(s);
    run.Run();
    ASSERT_EQ(run.attempts_.size(), 2u);
    const nanoseconds due = run.attempts_[0] + hours(4);
    // Due by the clock that counts sleep; when the machine slept past it, due on waking.
    const nanoseconds expected = std::max(due, run.wokeAt_);
    const nanoseconds late = run.attempts_[1] - expected;
    EXPECT_GE(late, nanoseconds::zero()) << "early by " << FormatDuration(-late);
    EXPECT_LE(late, minutes(1)) << "late by " << FormatDuration(late);
    if (!run.faults_.empty()) {
      ADD_FAILURE() << run.faults_.size() << " steps with a wrong status file; the first: " << run.faults_.front();
    }
  }
}

}  // namespace
}  // namespace halvorix::agent
