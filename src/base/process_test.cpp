// RunProcess: output capture, exit texts, environment, time limits and cancellation.
// The scripts here go through /bin/sh only to build test programs; the runner never uses a shell.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"

namespace halvorix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessOutcome Sh(const Context& ctx, const std::string& script, OutputMode mode = OutputMode::kSeparate) {
  return RunProcess(ctx, "/bin/sh", {"-c", script}, mode);
}

TEST(ProcessTest, OutputAndExitStatus) {
  struct Case {
    const char* script;
    OutputMode mode;
    const char* out;
    const char* err;
    const char* error;
    int exit_code;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", OutputMode::kSeparate, "out\n", "err\n", "", 0},
      {"echo out; echo err >&2; echo again", OutputMode::kCombined, "out\nerr\nagain\n", "", "", 0},
      {"printf partial; exit 1", OutputMode::kSeparate, "partial", "", "exit status 1", 1},
      {"exit 3", OutputMode::kSeparate, "", "", "exit status 3", 3},
      {"kill -KILL $$", OutputMode::kSeparate, "", "", "signal: killed", -1},
      {"kill -TERM $$", OutputMode::kSeparate, "", "", "signal: terminated", -1},
      {"kill -INT $$", OutputMode::kSeparate, "", "", "signal: interrupt", -1},
      {"kill -HUP $$", OutputMode::kSeparate, "", "", "signal: hangup", -1},
      {"kill -USR1 $$", OutputMode::kSeparate, "", "", "signal: user defined signal 1", -1},
      {"cat; echo done", OutputMode::kSeparate, "done\n", "", "", 0},  // standard input is empty
      {"exec >&- 2>&-; sleep 0.1; exit 4", OutputMode::kSeparate, "", "", "exit status 4", 4},
  };
  for (const Case& c : cases) {
    const ProcessOutcome r = Sh(Context::Background(), c.script, c.mode);
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.error.Text(), c.error) << c.script;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
  }
}

TEST(ProcessTest, ArgumentsArePassedUnchanged) {
  const ProcessOutcome r =
      RunProcess(Context::Background(), "/usr/bin/printf", {"[%s]", "a b", "$HOME", "*", "'q'", ""}, OutputMode::kSeparate);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.out, "[a b][$HOME][*]['q'][]");
}

TEST(ProcessTest, EnvironmentEndsWithCLocale) {
  const char* saved_all = getenv("LC_ALL");
  const char* saved_lang = getenv("LANG");
  const std::string old_all = saved_all ? saved_all : "", old_lang = saved_lang ? saved_lang : "";
  setenv("LC_ALL", "fr_FR.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  setenv("HALVORIX_TEST_MARK", "kept", 1);
  setenv("HALVORIX_ENROL_TOKEN", "hxe1_withheld", 1);
  const ProcessOutcome r = RunProcess(Context::Background(), "/usr/bin/env", {}, OutputMode::kSeparate);
  unsetenv("HALVORIX_ENROL_TOKEN");
  const ProcessOutcome seen =
      RunProcess(Context::Background(), "/usr/bin/printenv", {"LC_ALL", "LANG"}, OutputMode::kSeparate);
  saved_all ? setenv("LC_ALL", old_all.c_str(), 1) : unsetenv("LC_ALL");
  saved_lang ? setenv("LANG", old_lang.c_str(), 1) : unsetenv("LANG");
  unsetenv("HALVORIX_TEST_MARK");

  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_TRUE(r.out.ends_with("\nLC_ALL=C\nLANG=C\n"));
  EXPECT_NE(r.out.find("HALVORIX_TEST_MARK=kept\n"), std::string::npos);
  EXPECT_EQ(r.out.find("HALVORIX_ENROL_TOKEN"), std::string::npos) << "an enrolment token never reaches a tool";
  EXPECT_EQ(r.out.find("withheld"), std::string::npos);
  // The program's own lookup must find C, so the old values may not linger earlier on.
  EXPECT_EQ(r.out.find("fr_FR"), std::string::npos);
  EXPECT_EQ(r.out.find("de_DE"), std::string::npos);
  EXPECT_EQ(seen.out, "C\nC\n");
}

// A file in the test's temporary folder with this content and mode.
std::string TempFile(const std::string& content, mode_t mode) {
  std::string path = testing::TempDir() + "halvorix-process-XXXXXX";
  const int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  fchmod(fd, mode);
  close(fd);
  return path;
}

TEST(ProcessTest, ProgramThatCannotStart) {
  const std::string not_executable = TempFile("#!/bin/sh\necho hi\n", 0644);
  const std::string not_a_program = TempFile("\x7f" "ELF garbage", 0755);
  struct Case {
    std::string path;
    const char* error;
  };
  const Case cases[] = {
      {"/nonexistent/tool", "no such file or directory"},
      {not_executable, "permission denied"},
      {"/", "permission denied"},
      {not_a_program, "exec format error"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome r = RunProcess(Context::Background(), c.path, {"-x"}, OutputMode::kSeparate);
    EXPECT_FALSE(r.started) << c.path;
    EXPECT_EQ(r.error.Text(), c.error) << c.path;
    EXPECT_EQ(r.exit_code, -1);
  }
  unlink(not_executable.c_str());
  unlink(not_a_program.c_str());

  auto [done, cancel] = WithCancel(Context::Background());
  cancel();
  const ProcessOutcome never = Sh(done, "echo should not run");
  EXPECT_FALSE(never.started);
  EXPECT_EQ(never.error.Text(), "context canceled");
  EXPECT_EQ(never.out, "");
}

TEST(ProcessTest, DeadlineKillsProgramAndItsChildren) {
  struct Case {
    const char* script;
    const char* error;
  };
  const Case cases[] = {
      {"echo started; sleep 60", "signal: killed"},
      {"sleep 60 & echo started; wait", "signal: killed"},
      // The shell itself succeeds at once, but a process it left behind holds the output open:
      // the output may be incomplete, so the run must not count as a success.
      {"(sleep 60; echo late) & echo started; exit 0", "context deadline exceeded"},
  };
  for (const Case& c : cases) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);
    ScopedCancel scoped(cancel);
    const auto start = Clock::now();
    const ProcessOutcome r = Sh(ctx, c.script);
    EXPECT_LT(Clock::now() - start, 5s) << c.script;
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, "started\n") << c.script;
    EXPECT_EQ(r.error.Text(), c.error) << c.script;
  }
}

TEST(ProcessTest, CancelFromAnotherThreadEndsProgram) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const auto start = Clock::now();
  const ProcessOutcome r = Sh(ctx, "sleep 60");
  canceller.join();
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(r.error.Text(), "signal: killed");
}

// A program that closes its output and keeps running is waited for until it exits, and
// killed when the context ends during that wait.
TEST(ProcessTest, EndOfContextWhileWaitingForTheExit) {
  char dir_template[] = "/tmp/halvorix-exit-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string script = "exec >&- 2>&-; touch \"$1/closed\"; sleep 60";
  {
    // Cancelled once the output is closed, so that the runner is waiting for the exit.
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread canceller([cancel = cancel, dir] {
      struct stat st;
      while (stat((dir + "/closed").c_str(), &st) != 0) std::this_thread::sleep_for(5ms);
      cancel();
    });
    const auto start = Clock::now();
    const ProcessOutcome r = RunProcess(ctx, "/bin/sh", {"-c", script, "sh", dir}, OutputMode::kSeparate);
    canceller.join();
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_EQ(r.error.Text(), "signal: killed");
  }
  {
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1s);
    ScopedCancel scoped(cancel);
    const auto start = Clock::now();
    const ProcessOutcome r = RunProcess(ctx, "/bin/sh", {"-c", script, "sh", dir}, OutputMode::kSeparate);
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_EQ(r.error.Text(), "signal: killed");
  }
  std::filesystem::remove_all(dir);
}

TEST(ProcessTest, LargeOutputOnBothStreams) {
  // 4 MB on each stream, written in turns, so a reader that drains one pipe only would stall.
  const std::string script =
      "i=0; while [ $i -lt 64 ]; do head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; "
      "i=$((i+1)); done";
  const ProcessOutcome r = Sh(Context::Background(), script);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.out, std::string(4u << 20, 'o'));
  EXPECT_EQ(r.err, std::string(4u << 20, 'e'));

  const ProcessOutcome both = Sh(Context::Background(), script, OutputMode::kCombined);
  EXPECT_EQ(both.out.size(), 8u << 20);
  EXPECT_EQ(both.err, "");
}

TEST(ProcessTest, OutputBeyondTheCapIsDroppedWithoutBlockingTheProgram) {
  const std::string script = "head -c " + std::to_string(kMaxOutput + (1u << 20)) + " /dev/zero; echo done >&2";
  const ProcessOutcome r = Sh(Context::Background(), script);
  EXPECT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.out.size(), kMaxOutput);
  EXPECT_EQ(r.err, "done\n");
}

// With a grace time, the end of the context asks the program to stop first (it may pass the
// request on, as sudo does) and kills it only when it does not stop.
TEST(ProcessTest, GraceTimeSendsTermBeforeKill) {
  struct Case {
    const char* trap;
    const char* error;
    bool marked;
  };
  const Case cases[] = {
      {"trap 'echo term >\"$1/mark\"; exit 3' TERM", "exit status 3", true},
      {"trap '' TERM", "signal: killed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trap);
    char dir_template[] = "/tmp/halvorix-grace-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    auto [ctx, cancel] = WithCancel(Context::Background());
    // Cancelled once the script has set its trap, not after a guessed time.
    std::thread canceller([cancel = cancel, dir] {
      struct stat st;
      while (stat((dir + "/ready").c_str(), &st) != 0) std::this_thread::sleep_for(5ms);
      cancel();
    });
    RunOptions options;
    options.termGrace = 300ms;
    const std::string script = std::string(c.trap) + "; touch \"$1/ready\"; sleep 60 & wait; wait";
    const ProcessOutcome r = RunProcess(ctx, "/bin/sh", {"-c", script, "sh", dir}, OutputMode::kCombined, options);
    canceller.join();
    EXPECT_EQ(r.error.Text(), c.error);
    struct stat st;
    EXPECT_EQ(stat((dir + "/mark").c_str(), &st) == 0, c.marked);
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace halvorix
