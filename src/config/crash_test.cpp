// A kill at any moment of a save leaves a file that loads as one complete record.
#include <gtest/gtest.h>

#include "config/store.h"
#include "base/testing/kill_loop.h"
#include "base/testing/temp_dir.h"

namespace halvorix::config {
namespace {

// A record whose fields all derive from n, so that a mix of two versions shows.
Config RecordFor(long n) {
  Config c;
  c.Server = "https://h.example";
  c.DeviceID = "device-" + std::to_string(n);
  c.WorkspaceID = n;
  c.WorkspaceName = std::string(2000 + n % 500, static_cast<char>('a' + n % 26));
  c.ReportPath = "/api/v1/agents/report";
  c.ReportEverySeconds = n * 3;
  c.EnrolledAt = Time(std::chrono::seconds(1'800'000'000 + n));
  c.LastError = std::string(n % 7 * 100, 'e');
  return c;
}

TEST(CrashTest, AgentJsonIsAlwaysWholeAfterAKill) {
  halvorix::testing::TempDir tmp;
  const Store store{tmp / "Agent", false};
  const std::string problem = halvorix::testing::KillWhileWriting(
      300, [&](long i) { return static_cast<bool>(store.Save(RecordFor(i))); },
      [&]() -> std::string {
        auto loaded = store.Load();
        if (!loaded) return loaded.error().Text();
        const long n = static_cast<long>(loaded->WorkspaceID);
        const Config want = RecordFor(n);
        if (loaded->DeviceID != want.DeviceID || loaded->WorkspaceName != want.WorkspaceName ||
            loaded->ReportEverySeconds != want.ReportEverySeconds || loaded->EnrolledAt != want.EnrolledAt ||
            loaded->LastError != want.LastError) {
          return "agent.json mixes two versions";
        }
        return "";
      });
  EXPECT_EQ(problem, "");
}

// Enrolments saved over and over: after a kill the record and the token are always one pair.
TEST(CrashTest, EnrolmentPairAlwaysAgreesAfterAKill) {
  halvorix::testing::TempDir tmp;
  const Store store{tmp / "Agent", false};
  const std::string problem = halvorix::testing::KillWhileWriting(
      300,
      [&](long i) { return static_cast<bool>(store.SaveEnrolment(RecordFor(i), "hxd1_token-" + std::to_string(i))); },
      [&]() -> std::string {
        auto loaded = store.LoadEnrolment();
        if (!loaded) return loaded.error().Text();
        if (loaded->token != "hxd1_token-" + std::to_string(loaded->config.WorkspaceID)) {
          return "the token belongs to another enrolment than agent.json";
        }
        return "";
      });
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace halvorix::config
