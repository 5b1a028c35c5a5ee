// NotifyContext turns signals into cancellation and gives the previous action back on release.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/fd.h"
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

// A signal caught on another thread, which then does nothing more, still ends the waits of
// the registered context: they watch for signals themselves.
TEST(SignalsTest, SignalCaughtElsewhereEndsWaits) {
  char dir_template[] = "/tmp/halvorix-signal-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string ready = dir + "/ready";
  struct Case {
    const char* name;
    std::function<std::string(const Context&)> wait;  // returns the error it ends with
    const char* error;
  };
  const auto sh = [&](const std::string& script) {
    return [&ready, script](const Context& ctx) {
      return RunProcess(ctx, "/bin/sh", {"-c", script, "sh", ready}, OutputMode::kSeparate).error.Text();
    };
  };
  const Case cases[] = {
      {"sleep", [](const Context& ctx) { return ctx.SleepFor(60s).Text(); }, "context canceled"},
      {"program running", sh("touch \"$1\"; sleep 60"), "signal: killed"},
      {"program that closed its output", sh("exec >&- 2>&-; touch \"$1\"; sleep 60"), "signal: killed"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ready);
    auto [ctx, release] = NotifyContext(Context::Background(), {SIGTERM});
    std::thread raiser([&] {
      // A sleep cannot say when it has begun; a late start only makes the case weaker.
      struct stat st;
      for (int i = 0; i < 20 && stat(ready.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(10ms);
      raise(SIGTERM);  // the handler runs on this thread
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string error = c.wait(ctx);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    release();
  }
  std::filesystem::remove_all(dir);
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
  } else if (name == "no-pipe") {
    // A sleep that cannot make its wake-up pipe (no descriptor left) still sees a signal that
    // another thread caught.
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build's type checks probe memory through a pipe of their own: with no
    // descriptor left they call every virtual call invalid. The plain build runs this case.
    GTEST_SKIP() << "needs descriptors the sanitizers' runtime would also want";
#endif
    auto [ctx, release] = NotifyContext(Context::Background(), {SIGTERM});
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_FALSE(MakePipe()) << "a pipe could still be made";
    std::thread raiser([] {
      std::this_thread::sleep_for(200ms);
      raise(SIGTERM);  // the handler runs on this thread
    });
    EXPECT_TRUE(errors::Is(ctx.SleepFor(1h), ErrCanceled()));
    raiser.join();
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
      {"no-pipe", ""},                    // seen by a sleep without its pipe (killed at 30 s if not)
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
