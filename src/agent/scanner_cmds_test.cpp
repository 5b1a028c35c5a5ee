#include "agent/scanner_cmds.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/agent_testing.h"
#include "base/testing/time_at.h"
#include "base/testing/zone_scope.h"
#include "config/store.h"

namespace halvorix::agent {
namespace {

using namespace std::chrono_literals;
using halvorix::testing::At;
using halvorix::testing::TempDir;
using halvorix::testing::ZoneScope;
using testing::FakeService;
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
  EXPECT_EQ(subnetList({{"10.0.0.0/24\nhalvorix-agent forged", ""}, {"\x1b[2J10.0.1.0/24", ""}}),
            R"(10.0.0.0/24\nhalvorix-agent forged, \x1b[2J10.0.1.0/24)");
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

// The switch tells the service at once with a report whose scanner block holds the new state;
// without a token, with -no-report or when the report fails, the switch still holds and exits 0.
TEST(ScannerSwitch, ReportsTheChange) {
  struct Case {
    std::string what;
    Args args;
    bool token;
    int reportStatus;
    std::string block;  // the report's scanner block, or empty text when nothing may be sent
    std::string lastLine;
    std::string err;
  };
  const std::string toldLater = "Halvorix will see the change with the next report: ";
  const Case cases[] = {
      {"on", {"on"}, true, 202, R"("scanner":{"enabled":true})", "Halvorix has been told.\n", ""},
      {"off", {"disable"}, true, 202, R"("scanner":{"enabled":false})", "Halvorix has been told.\n", ""},
      {"report refused", {"enable"}, true, 503, R"("scanner":{"enabled":true})", "Network scanner.\n", toldLater},
      {"-no-report", {"enable", "-no-report"}, true, 202, "", "Network scanner.\n", ""},
      {"no device token", {"enable"}, false, 202, "", "Network scanner.\n", ""},
  };
  for (const auto& c : cases) {
    FakeService service;
    service.QueueReport({c.reportStatus, c.reportStatus == 202 ? R"({"accepted":true})" : R"({"error":"busy"})", ""});
    TempDir dir;
    testing::WriteEnrolment(dir.Path(), service.URL());
    if (!c.token) {
      ASSERT_EQ(::unlink((dir / "device.token").c_str()), 0);
    }
    std::istringstream in;
    Args args{"scanner"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-config-dir", dir.Path()});
    auto o = RunWith(TestEnv(&in), args);
    EXPECT_EQ(o.code, 0) << c.what;
    EXPECT_TRUE(o.out.ends_with(c.lastLine)) << c.what << ": " << o.out;
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << c.what;
    EXPECT_EQ(o.err.empty(), c.err.empty()) << c.what << ": " << o.err;
    const auto requests = service.Requests();
    if (c.block.empty()) {
      EXPECT_TRUE(requests.empty()) << c.what;
    } else {
      ASSERT_EQ(requests.size(), 1u) << c.what;
      EXPECT_EQ(requests[0].path, "/api/v1/agents/report") << c.what;
      EXPECT_NE(requests[0].body.find(c.block), std::string::npos) << c.what << ": " << requests[0].body;
    }
    EXPECT_EQ(config::Open(dir.Path())->Scanner()->Enabled, c.args[0] != "disable") << c.what;
  }
}

// The local lines come from scanner.json, the rest from the service's settings.
TEST(ScannerStatus, LocalStateAndTheServiceSettings) {
  ZoneScope zone("UTC");
  client::testing::TestServer server;
  int status = 200;
  std::string answer;
  server.Routes()->Get("/api/v1/agents/scanner", [&](const httplib::Request&, httplib::Response& res) {
    client::testing::Reply(res, status, answer);
  });
  const std::string pad(16, ' ');
  const std::string off = "Scanner:         off (an administrator can run: halvorix-agent scanner enable)\n";
  const std::string noSubnets = "Halvorix:        no subnets chosen yet (Admin > Device agents > this machine)\n";
  config::Scanner on;
  on.Enabled = true;
  on.ChangedAt = At("2026-03-05T14:07:59Z");
  on.ChangedBy = "alice";
  on.LastScanSentAt = At("2026-03-15T09:30:00Z");
  on.LastScanDevices = 3;
  on.LastScanError = "the scan was stopped";
  const std::string onLines = "Scanner:         on\n"
                              "Switched:        5 Mar 2026 14:07 by alice\n"
                              "Last scan:       15 Mar 2026 09:30, 3 devices\n"
                              "Last problem:    the scan was stopped\n";
  config::Scanner switchedByNobody;
  switchedByNobody.ChangedAt = At("2026-12-16T08:00:00Z");
  struct Case {
    std::string what;
    std::optional<config::Scanner> state;  // none: scanner.json was never written
    int status;
    std::string answer;
    std::string want;
  };
  const Case cases[] = {
      {"never switched", std::nullopt, 200, R"({"enabled":false,"subnets":[]})", off + noSubnets},
      {"switched without a name", switchedByNobody, 200, R"({"enabled":false,"subnets":[]})",
       off + "Switched:        16 Dec 2026 08:00\n" + noSubnets},
      {"on with subnets", on, 200,
       R"({"enabled":true,"subnets":[{"cidr":"192.168.1.0/24","label":"Floor 2"},{"cidr":"10.0.0.0/24"}],"every_hours":36})",
       onLines + "Subnets:         192.168.1.0/24  Floor 2\n" + pad + " 10.0.0.0/24\nEvery:           36h0m0s\n"},
      {"on, interval left to the agent", on, 200, R"({"enabled":true,"subnets":[{"cidr":"10.0.0.0/24"}]})",
       onLines + "Subnets:         10.0.0.0/24\nEvery:           168h0m0s\n"},
      {"on, no subnets chosen", on, 200, R"({"enabled":true,"subnets":[]})", onLines + noSubnets},
      {"subnets but switched off on the service", on, 200, R"({"enabled":false,"subnets":[{"cidr":"10.0.0.0/24"}]})",
       onLines + noSubnets},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing::WriteEnrolment(dir.Path(), server.URL());
    if (c.state) {
      ASSERT_TRUE(config::Open(dir.Path())->SaveScanner(*c.state));
    }
    status = c.status;
    answer = c.answer;
    std::istringstream in;
    auto o = RunWith(TestEnv(&in), {"scanner", "status", "-config-dir", dir.Path()});
    EXPECT_EQ(o.code, 0) << c.what << ": " << o.err;
    EXPECT_EQ(o.out, c.want) << c.what;
    EXPECT_EQ(o.err, "") << c.what;
  }

  TempDir dir;
  testing::WriteEnrolment(dir.Path(), server.URL());
  std::istringstream in;
  const Env env = TestEnv(&in);
  status = 500;
  answer = R"({"error":"oops","message":"down"})";
  auto failed = RunWith(env, {"scanner", "status", "-config-dir", dir.Path()});
  EXPECT_EQ(failed.code, 0);
  EXPECT_EQ(failed.out.rfind(off + "Halvorix:        could not read the settings: ", 0), 0u) << failed.out;
  EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 2);

  // Without a device token the service is not asked and nothing follows the local lines.
  ASSERT_EQ(::unlink((dir / "device.token").c_str()), 0);
  auto noToken = RunWith(env, {"scanner", "status", "-config-dir", dir.Path()});
  EXPECT_EQ(noToken.code, 0);
  EXPECT_EQ(noToken.out, off);

  // A stored address the client cannot use is an error of its own, after the local lines.
  TempDir bad;
  testing::WriteEnrolment(bad.Path(), "http://halvorix.example.com");
  auto unusable = RunWith(env, {"scanner", "status", "-config-dir", bad.Path()});
  EXPECT_EQ(unusable.code, 1);
  EXPECT_EQ(unusable.out, off);
  EXPECT_EQ(unusable.err, "the Halvorix address must start with https://\n");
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


// When scanner.json cannot be saved, the schedule still remembers its own start and the request
// it handled, so the next check does not scan again at once. Here the file is damaged while the
// settings are fetched (so no save lands) and put back as it was before the next check.
TEST(ScannerOnce, RemembersItsRunsWhenTheFileCannotBeSaved) {
  client::testing::TestServer server;
  std::string path;
  std::string saved;
  std::atomic<int> fetches{0};
  // 8.8.8.0/24 is refused by the plan, so the scans fail without probing anything.
  server.Routes()->Get("/api/v1/agents/scanner", [&](const httplib::Request&, httplib::Response& res) {
    ++fetches;
    halvorix::testing::WriteAll(path, "{not json");
    client::testing::Reply(res, 200,
                           R"({"enabled":true,"subnets":[{"cidr":"8.8.8.0/24"}],"every_hours":24,)"
                           R"("scan_requested_at":"2026-12-16T09:00:00Z","scan_path":"/api/v1/agents/scan"})");
  });
  TempDir dir;
  testing::WriteEnrolment(dir.Path(), server.URL());
  path = dir / "scanner.json";
  config::Scanner on;
  on.Enabled = true;
  ASSERT_TRUE(config::Open(dir.Path())->SaveScanner(on));
  saved = halvorix::testing::ReadAll(path);
  std::istringstream in;
  const Env env = TestEnv(&in);
  std::ostringstream logged;
  const Logger log = Logger::ToStream(logged);
  ScheduleMemory memory;
  const Context ctx = Context::Background();
  const Time now = Now();

  EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, now, env, memory), 1h);
  EXPECT_NE(logged.str().find("scanner: scanning 8.8.8.0/24 (requested)"), std::string::npos) << logged.str();
  EXPECT_EQ(halvorix::testing::ReadAll(path), "{not json") << "a damaged file is not overwritten";

  // The file knows of neither the run nor the request: only the memory holds them back.
  for (const auto& later : {20min, 59min}) {
    halvorix::testing::WriteAll(path, saved);
    logged.str("");
    EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, now + later, env, memory), 15min) << "after " << later.count();
    EXPECT_EQ(logged.str(), "") << "after " << later.count();
  }
  // An hour after the failed run the schedule's own rule applies again.
  halvorix::testing::WriteAll(path, saved);
  EXPECT_EQ(scannerOnce(ctx, dir.Path(), log, now + 61min, env, memory), 1h);
  EXPECT_NE(logged.str().find("scanner: scanning 8.8.8.0/24 (schedule)"), std::string::npos) << logged.str();
  EXPECT_EQ(fetches.load(), 4);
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
  // A clock far from the machine's own, with a fraction that the stored time drops.
  const std::function<Time()> clock = [] { return At("2031-05-06T07:08:09.5Z"); };
  config::Scanner held;
  held.Enabled = true;
  held.LastRequestHandled = ParseRFC3339("2026-12-16T09:00:00Z").value();
  auto run = scanAndSend(Context::Background(), *store, held, *api, "token", settings, "requested", clock);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().Text(), refused);
  auto after = store->Scanner();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->Enabled) << "the switch made during the run is kept";
  EXPECT_EQ(after->ChangedBy, "admin");
  EXPECT_EQ(after->LastScanError, refused);
  EXPECT_EQ(after->LastScanStartedAt, At("2031-05-06T07:08:09Z")) << "the start comes from the given clock";
  EXPECT_EQ(held.LastScanStartedAt, At("2031-05-06T07:08:09Z"));
  ASSERT_TRUE(after->LastRequestHandled.has_value());
  EXPECT_EQ(after->LastRequestHandled->time, At("2026-12-16T09:00:00Z"));
  EXPECT_EQ(held.LastScanError, refused);

  // A damaged file is not overwritten; a missing one stays missing.
  const std::string path = dir / "scanner.json";
  halvorix::testing::WriteAll(path, "{not json");
  config::Scanner again;
  ScheduleMemory memory;
  EXPECT_FALSE(scanAndSend(Context::Background(), *store, again, *api, "token", settings, "schedule", clock, &memory));
  EXPECT_EQ(halvorix::testing::ReadAll(path), "{not json");
  EXPECT_EQ(memory.startedAt, At("2031-05-06T07:08:09Z")) << "the schedule remembers its start without the file";
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_FALSE(scanAndSend(Context::Background(), *store, again, *api, "token", settings, "schedule", clock));
  EXPECT_FALSE(halvorix::testing::Exists(path));
}

}  // namespace
}  // namespace halvorix::agent
