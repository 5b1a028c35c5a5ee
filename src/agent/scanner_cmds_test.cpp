#include "agent/scanner_cmds.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/agent_testing.h"
#include "base/testing/time_at.h"
#include "config/store.h"

namespace halvorix::agent {
namespace {

using namespace std::chrono_literals;
using halvorix::testing::At;
using halvorix::testing::TempDir;
using testing::RunWith;
using testing::TestEnv;

client::ScannerConfig Settings(std::int64_t everyHours, const char* requested = nullptr) {
  client::ScannerConfig s;
  s.Enabled = true;
  s.Subnets = {{"192.168.1.0/24", ""}};
  s.EveryHours = everyHours;
  if (requested) s.ScanRequestedAt = ParseRFC3339(requested).value();
  return s;
}

std::optional<Time> T(const char* text) { return At(text); }

TEST(ScanDue, Table) {
  const Time now = At("2026-12-16T10:00:00Z");
  struct Case {
    std::string what;
    config::Scanner state;
    client::ScannerConfig settings;
    std::string want;
  };
  auto state = [](std::optional<Time> started, std::optional<Time> sent, const char* handled = nullptr) {
    config::Scanner s;
    s.Enabled = true;
    s.LastScanStartedAt = started;
    s.LastScanSentAt = sent;
    if (handled) s.LastRequestHandled = ParseRFC3339(handled).value();
    return s;
  };
  const Case cases[] = {
      {"never scanned", state({}, {}), Settings(24), "schedule"},
      {"first run started 30 minutes ago", state(T("2026-12-16T09:30:00Z"), {}), Settings(24), ""},
      {"first run failed 2 hours ago", state(T("2026-12-16T08:00:00Z"), {}), Settings(24), "schedule"},
      {"sent 23 hours ago", state(T("2026-12-15T11:00:00Z"), T("2026-12-15T11:00:05Z")), Settings(24), ""},
      {"sent 24 hours ago", state(T("2026-12-15T10:00:00Z"), T("2026-12-15T10:00:00Z")), Settings(24), "schedule"},
      {"failed after an old delivery, 30 minutes ago", state(T("2026-12-16T09:30:00Z"), T("2026-12-01T10:00:00Z")),
       Settings(24), ""},
      {"failed after an old delivery, 61 minutes ago", state(T("2026-12-16T08:59:00Z"), T("2026-12-01T10:00:00Z")),
       Settings(24), "schedule"},
      {"request older than the one handled, offsets counted", state(T("2026-12-16T09:55:00Z"), T("2026-12-16T09:55:30Z"), "2026-12-16T09:00:00Z"),
       Settings(24, "2026-12-16T09:58:00+01:00"), ""},
      {"request later than the one handled", state(T("2026-12-16T09:55:00Z"), T("2026-12-16T09:55:30Z"), "2026-12-15T08:00:00Z"),
       Settings(24, "2026-12-16T09:58:00Z"), "requested"},
      {"request never handled", state(T("2026-12-16T09:55:00Z"), T("2026-12-16T09:55:30Z")),
       Settings(24, "2026-12-10T09:58:00Z"), "requested"},
      {"same request seen again", state(T("2026-12-16T09:55:00Z"), T("2026-12-16T09:55:30Z"), "2026-12-16T09:58:00Z"),
       Settings(24, "2026-12-16T09:58:00Z"), ""},
      // Times from the future (a clock set back) count as long ago instead of holding scans off.
      {"delivery in the future", state({}, T("2030-01-01T00:00:00Z")), Settings(24), "schedule"},
      {"start in the future, never sent", state(T("2030-01-01T00:00:00Z"), {}), Settings(24), "schedule"},
      {"interval of 0 means 7 days", state({}, T("2026-12-10T10:00:00Z")), Settings(0), ""},
      {"7 days passed", state({}, T("2026-12-09T10:00:00Z")), Settings(0), "schedule"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanDue(c.state, c.settings, now), c.want) << c.what;
}

TEST(ScanEvery, ClampedInHours) {
  struct Case {
    std::int64_t hours;
    std::string want;
  };
  const Case cases[] = {{0, "168h0m0s"}, {-5, "168h0m0s"}, {12, "24h0m0s"}, {36, "36h0m0s"}, {1000, "744h0m0s"},
                        {INT64_MAX, "744h0m0s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(scanEvery(Settings(c.hours))), c.want) << c.hours;
}

TEST(SubnetList, JoinsTheTextsAsSent) {
  EXPECT_EQ(subnetList({{"192.168.1.0/24", "A"}, {" 10.0.0.0/24", ""}}), "192.168.1.0/24,  10.0.0.0/24");
  EXPECT_EQ(subnetList({}), "");
  multiFlag f;
  f.Set("a,b");
  f.Set("c");
  EXPECT_EQ(f.values, (std::vector<std::string>{"a,b", "c"}));
  EXPECT_EQ(f.String(), "a,b,c");
}

TEST(ScannerDispatch, Words) {
  std::istringstream in;
  const Env env = TestEnv(&in);
  auto none = RunWith(env, {"scanner"});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, scannerUsage());
  EXPECT_EQ(none.out, "");
  auto help = RunWith(env, {"scanner", "help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, scannerUsage());
  auto capital = RunWith(env, {"scanner", "Enable"});
  EXPECT_EQ(capital.code, 2);
  EXPECT_EQ(capital.err, "unknown scanner command \"Enable\"\n\n" + scannerUsage());
  // A refused plan probes nothing and exits 2.
  auto publicNet = RunWith(env, {"scanner", "test", "-cidr", "8.8.8.0/24"});
  EXPECT_EQ(publicNet.code, 2);
  EXPECT_EQ(publicNet.err, "Scanning 8.8.8.0/24 (nothing is sent to Halvorix)...\n"
                           "8.8.8.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned\n");
  auto noCidr = RunWith(env, {"scanner", "test"});
  EXPECT_EQ(noCidr.code, 2);
  EXPECT_EQ(noCidr.err, "Give at least one subnet: halvorix-agent scanner test -cidr 192.168.1.0/24\n");
  auto badFlag = RunWith(env, {"scanner", "on", "-bogus"});
  EXPECT_EQ(badFlag.code, 2);
  EXPECT_NE(badFlag.err.find("Usage of scanner enable:"), std::string::npos) << badFlag.err;
  const std::string usage = scannerUsage();
  EXPECT_EQ(usage.substr(0, 68), "Usage: halvorix-agent scanner enable | disable | status | run | test");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 17);
}

TEST(ScannerSwitch, RecordsWhoAndKeepsTheScanFields) {
  TempDir dir;
  std::istringstream in;
  Env env = TestEnv(&in);
  env.getenv = [](const std::string& name) -> std::optional<std::string> {
    if (name == "SUDO_USER") return "alice";
    return std::nullopt;
  };
  auto store = config::Open(dir.Path());
  ASSERT_TRUE(store);
  config::Scanner before;
  before.LastScanSentAt = At("2026-12-01T10:00:00Z");
  before.LastScanDevices = 12;
  ASSERT_TRUE(store->SaveScanner(before));

  auto on = RunWith(env, {"scanner", "on", "-config-dir", dir.Path()});
  EXPECT_EQ(on.code, 0) << on.err;
  EXPECT_EQ(on.out,
            "The network scanner is on for this machine.\n"
            "It scans nothing until an administrator in Halvorix chooses the subnets:\n"
            "  Admin > Device agents > this machine > Network scanner.\n"
            "This machine is not enrolled yet: enrol it so Halvorix can see the scanner.\n");
  auto state = store->Scanner();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->Enabled);
  EXPECT_EQ(state->ChangedBy, "alice");
  EXPECT_TRUE(state->ChangedAt.has_value());
  EXPECT_EQ(state->LastScanDevices, 12);
  EXPECT_EQ(state->LastScanSentAt, At("2026-12-01T10:00:00Z"));

  auto off = RunWith(env, {"scanner", "disable", "-config-dir", dir.Path(), "-no-report"});
  EXPECT_EQ(off.code, 0);
  EXPECT_FALSE(store->Scanner()->Enabled);

  auto status = RunWith(env, {"scanner", "status", "-config-dir", dir.Path()});
  EXPECT_EQ(status.code, 0);
  // Labels padded to 16 columns, then one space; times in local time.
  EXPECT_EQ(status.out.substr(0, 96),
            "Scanner:         off (an administrator can run: halvorix-agent scanner enable)\nSwitched:" + std::string(8, ' '));
  EXPECT_NE(status.out.find(" by alice\nLast scan:" + std::string(7, ' ')), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(", 12 devices\nHalvorix:" + std::string(8, ' ') + "not enrolled\n"), std::string::npos) << status.out;
  EXPECT_EQ(std::count(status.out.begin(), status.out.end(), '\n'), 4);
}

// The schedule's quiet paths: nothing switched on means no contact; a retry hint is obeyed
// within 60 s ... 24 h; no subnets means the next check in 15 minutes. None of these scans.
TEST(ScannerOnce, QuietPaths) {
  client::testing::TestServer server;
  std::atomic<int> fetches{0};
  std::string answer = R"({"enabled":false,"subnets":[]})";
  int status = 200;
  std::string retryAfter;
  server.Routes()->Get("/api/v1/agents/scanner", [&](const httplib::Request&, httplib::Response& res) {
    ++fetches;
    if (!retryAfter.empty()) res.set_header("Retry-After", retryAfter);
    client::testing::Reply(res, status, answer);
  });
  TempDir dir;
  testing::WriteEnrolment(dir.Path(), server.URL());
  std::istringstream in;
  Env env = TestEnv(&in);
  std::ostringstream logged;
  const Logger log = Logger::ToStream(logged);
  ScheduleMemory memory;
  const Context ctx = Context::Background();

  EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, Now(), env, memory), 15min);
  EXPECT_EQ(fetches.load(), 0) << "switched off here: the service is not asked";

  auto store = config::Open(dir.Path());
  config::Scanner on;
  on.Enabled = true;
  ASSERT_TRUE(store->SaveScanner(on));
  EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, Now(), env, memory), 15min);
  EXPECT_EQ(fetches.load(), 1);

  status = 429;
  answer = R"({"error":"slow_down","message":"later"})";
  for (const auto& [hint, want] : std::vector<std::pair<std::string, std::chrono::nanoseconds>>{
           {"600", 600s}, {"5", 60s}, {"999999999", 24h}}) {
    retryAfter = hint;
    EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, Now(), env, memory), want) << hint;
  }
  EXPECT_EQ(logged.str(), "") << "a retry hint is waited out quietly";

  retryAfter.clear();
  status = 500;
  EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, Now(), env, memory), 15min);
  EXPECT_NE(logged.str().find("scanner: could not read the settings from Halvorix: "), std::string::npos);
}

}  // namespace
}  // namespace halvorix::agent

namespace halvorix::agent {
namespace {

// A run writes only the fields it owns, on top of what scanner.json holds at that moment. The
// subnet here is refused by the plan, so nothing is probed.
TEST(ScanAndSend, WritesOnlyItsOwnFields) {
  TempDir dir;
  auto store = config::Open(dir.Path());
  ASSERT_TRUE(store);
  auto api = client::New("https://127.0.0.1:9", "0.6.0");
  ASSERT_TRUE(api);
  client::ScannerConfig settings = Settings(24);
  settings.Subnets = {{"8.8.8.0/24", ""}};
  const std::string refused =
      "8.8.8.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned";

  // An administrator switched the scanner off while this run still held it as on.
  config::Scanner onDisk;
  onDisk.Enabled = false;
  onDisk.ChangedBy = "admin";
  ASSERT_TRUE(store->SaveScanner(onDisk));
  config::Scanner held;
  held.Enabled = true;
  held.LastRequestHandled = ParseRFC3339("2026-12-16T09:00:00Z").value();
  auto run = scanAndSend(Context::Background(), *store, held, *api, "token", settings, "requested");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), refused);
  auto after = store->Scanner();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Enabled) << "the switch made during the run is kept";
  EXPECT_EQ(after->ChangedBy, "admin");
  EXPECT_EQ(after->LastScanError, refused);
  EXPECT_TRUE(after->LastScanStartedAt.has_value());
  ASSERT_TRUE(after->LastRequestHandled.has_value());
  EXPECT_EQ(after->LastRequestHandled->time, At("2026-12-16T09:00:00Z"));
  EXPECT_EQ(held.LastScanError, refused);

  // A damaged file is not overwritten; a missing one stays missing.
  const std::string path = dir / "scanner.json";
  halvorix::testing::WriteAll(path, "{not json");
  config::Scanner again;
  ScheduleMemory memory;
  EXPECT_FALSE(scanAndSend(Context::Background(), *store, again, *api, "token", settings, "schedule", &memory));
  EXPECT_EQ(halvorix::testing::ReadAll(path), "{not json");
  EXPECT_TRUE(memory.startedAt.has_value()) << "the schedule remembers its start without the file";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(scanAndSend(Context::Background(), *store, again, *api, "token", settings, "schedule"));
  EXPECT_FALSE(halvorix::testing::Exists(path));
}

}  // namespace
}  // namespace halvorix::agent
