/*
 * Feeds parsePrint recorded launchctl outputs and short made-up texts, and compares the state, the
 * running flag and the process id. The recordings cover whole outputs; the made-up lines pin which
 * line wins, what counts as a key and what a bad number gives.
 */
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "service/service.h"

namespace halvorix::service {
namespace {

TEST(ParsePrint, RecordedOutputs) {
  struct Case {
    std::string file;
    std::string state;
    bool running;
    std::int64_t pid;
  };
  const Case cases[] = {
      {"launchctl-print-system-running-sanitised-26.6-TRIMMED.txt", "running", true, 5474},
      {"launchctl-print-gui-running-sanitised-27.txt", "running", true, 1038},
      {"launchctl-print-gui-not-running-sanitised-27.txt", "not running", false, 0},
      {"launchctl-print-not-found-exit113-sanitised-27.txt", "", false, 0},
      {"launchctl-print-not-found-exit113-26.txt", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = halvorix::testing::ReadAll("testdata/" + c.file);
    // The not-found cases expect the same result that empty text gives, so an empty recording
    // would pass them unnoticed.
    ASSERT_FALSE(text.empty());
    const PrintState got = parsePrint(text);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.running, c.running);
    EXPECT_EQ(got.pid, c.pid);
  }
}

TEST(ParsePrint, Lines) {
  struct Case {
    std::string text;
    std::string state;
    bool running;
    std::int64_t pid;
  };
  // A value that is empty or begins with a space is passed over and the search goes on, so
  // "spawned" is taken from the second line. A pid too large for 64 bits gives 0 but still ends
  // the search, so the 5 after it is ignored; -3 does not begin with a digit, so 4 is taken.
  const Case cases[] = {
      {"\tstate = running\r\n\tpid = 12\r\n", "running", true, 12},
      {"\tstate = running (spawn scheduled)\n", "running (spawn scheduled)", false, 0},
      {"\tstate = Running\n", "Running", false, 0},
      // Only the first line of each kind counts, nested blocks included.
      {"\tstate = waiting\n\t\tstate = running\n\tpid = 7\n\tpid = 8\n", "waiting", false, 7},
      {"\tstate = \n\tstate = spawned\n", "spawned", false, 0},
      {"\tstate =  running\n", "", false, 0},
      {"x state = running\nstate=running\n\tmystate = running\n", "", false, 0},
      {"state = running", "running", true, 0},
      {"\tpid = 99999999999999999999999\n\tpid = 5\n", "", false, 0},
      {"\tpid = 12ab\n", "", false, 12},
      {"\tpid = -3\n\tpid = 4\n", "", false, 4},
      {"", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const PrintState got = parsePrint(c.text);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.running, c.running);
    EXPECT_EQ(got.pid, c.pid);
  }
}

}  // namespace
}  // namespace halvorix::service
