#include "status/publish.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "base/testing/temp_dir.h"
#include "base/testing/time_at.h"

namespace halvorix::status {
namespace {

using ::halvorix::testing::ModeOf;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

using ::halvorix::testing::At;

constexpr const char* kSecretToken = "hxd1_SECRET-status-token-0b5e55";

class PublishTest : public ::testing::Test {
 protected:
  ScopedUmask mask_{022};
  TempDir tmp_;
  config::Store store_{tmp_ / "Agent", false};
  const Time now_ = At("2026-12-15T05:06:07.9Z");

  config::Config Enrolled() {
    config::Config c;
    c.Server = "https://app.halvorix.com";
    c.DeviceID = "dev-7";
    c.WorkspaceName = "Acme";
    c.EnrolledAt = At("2026-12-01T00:00:00Z");
    return c;
  }
  Status Build(std::chrono::nanoseconds delay = 0ns, bool stopped = false) {
    return buildStatus(store_, now_, 99, delay, stopped);
  }
};

TEST_F(PublishTest, NotEnrolledStore) {
  const Status s = Build(5min);
  EXPECT_EQ(s.State, "not_enrolled");
  EXPECT_EQ(s.Version, build::kAgentVersion);
  EXPECT_EQ(s.PID, 99);
  EXPECT_EQ(s.UpdatedAt, At("2026-12-15T05:06:07Z"));
  EXPECT_EQ(s.NextAttemptAt, At("2026-12-15T05:11:07Z"));
  EXPECT_EQ(s.Server, "");
  EXPECT_FALSE(s.ScannerOn);
}

TEST_F(PublishTest, StateFollowsTheLastSuccessAndTheLastError) {
  struct Case {
    const char* name;
    std::optional<Time> sent;
    const char* error;
    std::optional<Time> error_at;
    const char* state;
    const char* shown_error;
  };
  const Case cases[] = {
      {"never sent, no error", std::nullopt, "", std::nullopt, "ok", ""},
      {"sent", At("2026-12-15T04:00:00Z"), "", std::nullopt, "ok", ""},
      {"error before the last success", At("2026-12-15T04:00:00Z"), "timeout", At("2026-12-15T03:00:00Z"), "ok",
       ""},
      {"error without a time", At("2026-12-15T04:00:00Z"), "timeout", std::nullopt, "ok", ""},
      {"error after the last success", At("2026-12-15T04:00:00Z"), "timeout", At("2026-12-15T05:00:00Z"), "error",
       "timeout"},
      {"error at the same second", At("2026-12-15T04:00:00Z"), "timeout", At("2026-12-15T04:00:00Z"), "ok", ""},
      {"error and never sent", std::nullopt, "refused", At("2026-12-15T05:00:00Z"), "error", "refused"},
  };
  for (const Case& c : cases) {
    config::Config cfg = Enrolled();
    cfg.LastSentAt = c.sent;
    cfg.LastError = c.error;
    cfg.LastErrorAt = c.error_at;
    ASSERT_TRUE(store_.Save(cfg));
    const Status s = Build(4h);
    EXPECT_EQ(s.State, c.state) << c.name;
    EXPECT_EQ(s.LastError, c.shown_error) << c.name;
    EXPECT_EQ(s.Server, "https://app.halvorix.com") << c.name;
    EXPECT_EQ(s.Workspace, "Acme") << c.name;
    EXPECT_EQ(s.DeviceID, "dev-7") << c.name;
    EXPECT_EQ(s.LastSentAt, c.sent) << c.name;
  }
}

TEST_F(PublishTest, DamagedEnrolmentIsAnError) {
  std::filesystem::create_directories(store_.Dir);
  WriteAll(store_.Dir + "/agent.json", "{\"server\": ");
  const Status s = Build();
  EXPECT_EQ(s.State, "error");
  EXPECT_THAT(s.LastError, StartsWith("read " + store_.Dir + "/agent.json: invalid JSON"));
  EXPECT_FALSE(s.NextAttemptAt);
}

TEST_F(PublishTest, StoppedKeepsTheEnrolmentButNoNextAttempt) {
  config::Config cfg = Enrolled();
  cfg.LastError = "timeout";
  cfg.LastErrorAt = At("2026-12-15T05:00:00Z");
  ASSERT_TRUE(store_.Save(cfg));
  const Status s = Build(4h, true);
  EXPECT_EQ(s.State, "stopped");
  EXPECT_EQ(s.Server, "https://app.halvorix.com");
  EXPECT_EQ(s.Workspace, "Acme");
  EXPECT_EQ(s.DeviceID, "dev-7");
  EXPECT_FALSE(s.NextAttemptAt);
}

TEST_F(PublishTest, NextAttemptKeepsTheJitteredFraction) {
  ASSERT_TRUE(store_.Save(Enrolled()));
  const Status s = Build(std::chrono::duration_cast<std::chrono::nanoseconds>(3h + 1500ms));
  EXPECT_EQ(FormatRFC3339(*s.NextAttemptAt), "2026-12-15T08:06:08.5Z");
  EXPECT_FALSE(Build(0ns).NextAttemptAt);
  EXPECT_FALSE(Build(-1s).NextAttemptAt);
}

TEST_F(PublishTest, ScannerStateOnlyWhenSwitchedOnAndReadable) {
  ASSERT_TRUE(store_.Save(Enrolled()));
  config::Scanner scanner;
  scanner.LastScanSentAt = At("2026-12-14T22:00:00Z");
  ASSERT_TRUE(store_.SaveScanner(scanner));  // off
  Status s = Build();
  EXPECT_FALSE(s.ScannerOn);
  EXPECT_FALSE(s.LastScanAt);
  ASSERT_TRUE(Write(tmp_ / "off.json", s));
  EXPECT_THAT(ReadAll(tmp_ / "off.json"), Not(HasSubstr("scan")));

  scanner.Enabled = true;
  ASSERT_TRUE(store_.SaveScanner(scanner));
  s = Build();
  EXPECT_TRUE(s.ScannerOn);
  EXPECT_EQ(s.LastScanAt, At("2026-12-14T22:00:00Z"));

  WriteAll(store_.Dir + "/scanner.json", "{\"enabled\": tr");
  s = Build();
  EXPECT_FALSE(s.ScannerOn);
  EXPECT_FALSE(s.LastScanAt);
  EXPECT_EQ(s.State, "ok");
}

TEST_F(PublishTest, PublishesIntoTheStoreFolderWithoutTheToken) {
  ASSERT_TRUE(store_.SaveToken(kSecretToken));
  ASSERT_TRUE(store_.Save(Enrolled()));
  EXPECT_EQ(ModeOf(store_.Dir), 0700);
  EXPECT_EQ(statusPathFor(store_), store_.Dir + "/status.json");
  EXPECT_EQ(statusPathFor(config::Store{"/x", true}), SystemPath());

  std::string logged;
  Logger log([&](std::string_view line) { logged += line; });
  const Time before = TruncateToSeconds(Now());
  publishStatus(store_.Dir, Now(), 4h, false, log);
  EXPECT_EQ(logged, "");

  const ReadResult got = Read({store_.Dir + "/status.json"});
  ASSERT_TRUE(got.status) << got.err.Text();
  EXPECT_EQ(got.status->State, "ok");
  EXPECT_EQ(got.status->PID, ::getpid());
  EXPECT_GE(got.status->UpdatedAt, before);
  EXPECT_EQ(got.status->UpdatedAt, TruncateToSeconds(got.status->UpdatedAt));
  EXPECT_EQ(got.status->NextAttemptAt, got.status->UpdatedAt + 4h);
  EXPECT_EQ(ModeOf(store_.Dir), 0700) << "the store's folder keeps the one mode the store gives it";
  EXPECT_EQ(ModeOf(store_.Dir + "/status.json"), 0644);
  EXPECT_THAT(ReadAll(store_.Dir + "/status.json"), Not(HasSubstr(kSecretToken)));

  // A folder that is not there yet is made private too.
  std::filesystem::remove_all(store_.Dir);
  publishStatus(store_.Dir, Now(), 4h, false, log);
  EXPECT_EQ(logged, "");
  EXPECT_EQ(ModeOf(store_.Dir), 0700);
  EXPECT_EQ(Read({store_.Dir + "/status.json"}).status->State, "not_enrolled");
}

TEST_F(PublishTest, AFailedWriteIsLoggedOnce) {
  ASSERT_TRUE(store_.SaveToken(kSecretToken));
  ASSERT_TRUE(store_.Save(Enrolled()));
  std::filesystem::create_directories(store_.Dir + "/status.json/x");
  std::string logged;
  Logger log([&](std::string_view line) { logged += line; });
  publishStatus(store_.Dir, Now(), 4h, false, log);
  EXPECT_THAT(logged, HasSubstr(" status for the tray app: rename " + store_.Dir + "/status.json.new-"));
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  EXPECT_THAT(logged, Not(HasSubstr(kSecretToken)));
}

}  // namespace
}  // namespace halvorix::status
