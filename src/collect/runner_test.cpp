#include "collect/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace halvorix::collect {
namespace {

using namespace std::chrono_literals;

// Tools in a temporary folder, started by path like the real ones.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { os_ = NewSystemPlatform(); }

  std::string Tool(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  halvorix::testing::TempDir temp_;
  const std::string& dir_ = temp_.Path();
  std::unique_ptr<Platform> os_;
};

TEST_F(RunnerTest, FailureMessages) {
  const std::string long_line(400, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string want_suffix;  // the message after "PATH"
  };
  const Case cases[] = {
      {"silent exit 1", "exit 1", ": exit 1: exit status 1"},
      {"first stderr line", "echo out; printf '\\n  first problem  \\nsecond\\n' >&2; exit 3", ": exit 3: first problem  "},
      {"stderr cut to 300 bytes", "echo " + long_line + " >&2; exit 2", ": exit 2: " + std::string(300, 'x')},
      {"killed by a signal", "kill -9 $$", ": exit -1: signal: killed"},
  };
  for (const auto& c : cases) {
    const std::string path = Tool("tool", c.body);
    RunResult r = run(*os_, Context::Background(), 5s, path, {});
    EXPECT_EQ(r.err.Text(), path + c.want_suffix) << c.name;
  }
}

TEST_F(RunnerTest, SuccessReturnsStandardOutputOnly) {
  const std::string path = Tool("ok", "echo hello; echo noise >&2");
  RunResult r = run(*os_, Context::Background(), 5s, path, {});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.out, "hello\n");
  RunResult both = runCombined(*os_, Context::Background(), 5s, path, {});
  EXPECT_FALSE(both.err);
  EXPECT_EQ(both.out, "hello\nnoise\n");
}

TEST_F(RunnerTest, ArgumentsArePassedAsWordsWithoutAShell) {
  const std::string path = Tool("args", "for a in \"$@\"; do echo \"[$a]\"; done");
  RunResult r = run(*os_, Context::Background(), 5s, path, {"-f%Su", "a b", "$HOME;"});
  EXPECT_EQ(r.out, "[-f%Su]\n[a b]\n[$HOME;]\n");
}

TEST_F(RunnerTest, CombinedFailureNamesTheProcessErrorAndTheOutput) {
  const std::string path = Tool("spctl", "echo 'assessments disabled' >&2; exit 1");
  RunResult r = runCombined(*os_, Context::Background(), 5s, path, {});
  EXPECT_EQ(r.err.Text(), path + ": exit status 1: assessments disabled");
  EXPECT_EQ(r.out, "assessments disabled\n");
}

TEST_F(RunnerTest, MissingProgramGivesPathAndReason) {
  const std::string path = dir_ + "/missing";
  EXPECT_EQ(run(*os_, Context::Background(), 5s, path, {}).err.Text(), path + ": no such file or directory");
}

TEST_F(RunnerTest, TimeOutWinsOverStandardError) {
  const std::string path = Tool("hang", "echo 'about to fail' >&2; sleep 30; exit 1");
  const auto start = std::chrono::steady_clock::now();
  RunResult r = run(*os_, Context::Background(), 300ms, path, {});
  EXPECT_EQ(r.err.Text(), path + " timed out after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(RunnerTest, PassedDeadlineFailsAtOnceWithTheToolsOwnTimeOut) {
  const std::string path = Tool("never", "echo ran > " + dir_ + "/ran");
  auto [ctx, cancel] = WithTimeout(Context::Background(), 0s);
  ScopedCancel release(cancel);
  RunResult r = run(*os_, ctx, 15s, path, {});
  EXPECT_EQ(r.err.Text(), path + " timed out after 15s");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
}

TEST(FirstLine, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"  \n\n  one  \ntwo", "one  "},  // only the whole text is trimmed
      {"one\r\ntwo", "one\r"},
      {std::string(301, 'a'), std::string(300, 'a')},
      // A cut may split a multi-byte character; the report's encoder replaces the broken byte.
      {std::string(299, 'a') + "\xC3\xA9", std::string(299, 'a') + "\xC3"},
  };
  for (const auto& c : cases) EXPECT_EQ(firstLine(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace halvorix::collect
