// NotifyContext turns signals into cancellation and gives the previous action back on release.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/process.h"
#include "base/signals.h"

namespace halvorix {
namespace {

using namespace std::chrono_literals;

TEST(SignalsTest, SignalCancelsRegisteredContexts) {
  auto root = Context::Background();
  auto [on_int, release_int] = NotifyContext(root, {SIGINT, SIGTERM});
  auto [on_int_too, release_int_too] = NotifyContext(root, {SIGINT});
  auto [on_term, release_term] = NotifyContext(root, {SIGTERM});
  auto [child, cancel_child] = WithCancel(on_int);

  ASSERT_EQ(raise(SIGINT), 0);  // would end the test program without the dispatcher
  EXPECT_TRUE(errors::Is(child.SleepFor(10s), ErrCanceled()));
  EXPECT_TRUE(errors::Is(on_int_too.SleepFor(10s), ErrCanceled()));
  EXPECT_TRUE(on_int.Done());
  EXPECT_FALSE(on_term.SleepFor(50ms));  // not registered for SIGINT
  EXPECT_FALSE(root.Done());

  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_TRUE(errors::Is(on_term.SleepFor(10s), ErrCanceled()));

  cancel_child();
  release_int();
  release_int();
  release_int_too();
  release_term();
}

// The scenarios below end or spare a whole process, so each runs in a fresh copy of this test
// program (a fork would share the dispatcher's pipe with this one).
constexpr char kScenario[] = "HALVORIX_SIGNAL_SCENARIO";

// Disabled: runs only as the child of ReleaseRestoresPreviousAction.
TEST(SignalsTest, DISABLED_ScenarioInChild) {
  const char* scenario = getenv(kScenario);
  ASSERT_NE(scenario, nullptr);
  const std::string name = scenario;
  if (name == "released") {
    auto [ctx, release] = NotifyContext(Context::Background(), {SIGINT});
    release();
    raise(SIGINT);
  } else if (name == "one-left") {
    auto [first, release_first] = NotifyContext(Context::Background(), {SIGINT});
    auto [second, release_second] = NotifyContext(Context::Background(), {SIGINT});
    release_first();
    raise(SIGINT);
    EXPECT_TRUE(errors::Is(second.SleepFor(10s), ErrCanceled()));
    release_second();
  } else if (name == "handled-then-released") {
    // The listener is gone before the dispatcher gets to the signal: it was handled all the same.
    auto [ctx, release] = NotifyContext(Context::Background(), {SIGINT});
    raise(SIGINT);
    release();
  } else if (name == "ignored") {
    signal(SIGINT, SIG_IGN);
    auto [ctx, release] = NotifyContext(Context::Background(), {SIGINT});
    raise(SIGINT);
    EXPECT_TRUE(errors::Is(ctx.SleepFor(10s), ErrCanceled()));  // caught while listening
    release();
    raise(SIGINT);
  }
  Context::Background().SleepFor(300ms);  // time for a signal to act
}

TEST(SignalsTest, ReleaseRestoresPreviousAction) {
  if (access("/proc/self/exe", X_OK) != 0) GTEST_SKIP() << "needs /proc/self/exe";
  struct Case {
    const char* scenario;
    const char* error;  // of the child process
  };
  const Case cases[] = {
      {"released", "signal: interrupt"},  // the default action is back
      {"one-left", ""},                   // still caught while someone listens
      {"handled-then-released", ""},      // caught while listening, dispatched after the release
      {"ignored", ""},                    // ignored before, ignored again after
  };
  for (const Case& c : cases) {
    setenv(kScenario, c.scenario, 1);
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    const ProcessOutcome r = RunProcess(
        ctx, "/proc/self/exe",
        {"--gtest_also_run_disabled_tests", "--gtest_filter=SignalsTest.DISABLED_ScenarioInChild"},
        OutputMode::kCombined);
    cancel();
    unsetenv(kScenario);
    EXPECT_EQ(r.error.Text(), c.error) << c.scenario << "\n" << r.out;
  }
}

}  // namespace
}  // namespace halvorix
