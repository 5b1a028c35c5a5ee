#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "agent/day_text.h"

namespace halvorix::agent {
namespace {

using namespace halvorix::agent::testing;
using halvorix::testing::TempDir;

class SendStatusForget : public ::testing::Test {
 protected:
  Outcome Run(Args args) {
    args.insert(args.begin() + 1, {"-config-dir", dir_.Path()});
    return RunWith(env_, args);
  }
  config::Config Stored() { return *config::Open(dir_.Path())->Load(); }

  std::istringstream in_;
  Env env_ = TestEnv(&in_);
  TempDir dir_;
  FakeService service_;
};

TEST_F(SendStatusForget, NotEnrolled) {
  Outcome status = Run({"status"});
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.out, "Enrolled      no\nSettings      " + dir_.Path() + "\n");
  EXPECT_EQ(status.err, "");
  Outcome send = Run({"send"});
  EXPECT_EQ(send.code, 3);
  EXPECT_EQ(send.out, "");
  EXPECT_EQ(send.err, "this machine is not enrolled: run halvorix-agent enrol first\n");
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(SendStatusForget, DamagedEnrolment) {
  halvorix::testing::WriteAll(dir_ / "agent.json", "{\"server\":");
  Outcome status = Run({"status"});
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(status.out, "Enrolled      no\nSettings      " + dir_.Path() + "\n");
  EXPECT_EQ(status.err.rfind("read " + dir_ / "agent.json" + ": ", 0), 0u) << status.err;
  Outcome send = Run({"send"});
  EXPECT_EQ(send.code, 1);
  EXPECT_EQ(send.err, status.err);
}

TEST_F(SendStatusForget, StatusRightAfterEnrolment) {
  WriteEnrolment(dir_.Path(), service_.URL());
  const config::Config c = Stored();
  Outcome o = Run({"status"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "Enrolled      yes, " + dayTimeText(c.EnrolledAt) + " UTC\n" +
                       "Server        " + service_.URL() + "\n" +
                       "Workspace     \"Acme\"\n"
                       "Device        dev-7\n"
                       "Reports       every 4h0m0s\n"
                       "Last sent     never\n"
                       "Token         stored (never shown)\n"
                       "Settings      " + dir_.Path() + " (this user only)\n");
}

TEST_F(SendStatusForget, ReportIntervalAsShown) {
  struct Case {
    std::int64_t every;
    const char* shown;
  } cases[] = {{0, "every 4h0m0s"},       {-5, "every 4h0m0s"},       {60, "every 15m0s"},
               {900, "every 15m0s"},      {172800, "every 24h0m0s"},  {21600, "every 6h0m0s"},
               {INT64_MAX, "every 24h0m0s"}, {INT64_MIN, "every 4h0m0s"}};
  for (const auto& c : cases) {
    WriteEnrolment(dir_.Path(), service_.URL(), c.every);
    Outcome o = Run({"status"});
    EXPECT_NE(o.out.find("Reports       " + std::string(c.shown) + "\n"), std::string::npos) << c.every << o.out;
  }
}

TEST_F(SendStatusForget, MissingTokenShowsInStatusAndStopsSend) {
  WriteEnrolment(dir_.Path(), service_.URL());
  std::remove((dir_ / "device.token").c_str());
  Outcome status = Run({"status"});
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(status.out.find("Token         missing: enrol again with -force\n"), std::string::npos);
  Outcome send = Run({"send"});
  EXPECT_EQ(send.code, 3);
  EXPECT_EQ(send.err, "this machine is not enrolled: run halvorix-agent enrol first\n");
}

TEST_F(SendStatusForget, SendDeliversAndRecords) {
  WriteEnrolment(dir_.Path(), service_.URL());
  service_.QueueReport({202, R"({"accepted":true,"device_id":"dev-7","next_report_in_seconds":7200})", ""});
  Outcome o = Run({"send"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Report sent to \"Acme\" (2 programs, 1 problems).\n");
  EXPECT_EQ(o.err, "");
  const config::Config c = Stored();
  EXPECT_EQ(c.ReportEverySeconds, 7200);
  ASSERT_TRUE(c.LastSentAt);
  EXPECT_EQ(Run({"status"}).out.find("Last error"), std::string::npos);
  EXPECT_NE(Run({"status"}).out.find("Reports       every 2h0m0s\n"), std::string::npos);

  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Get("Authorization"), std::string("Bearer ") + kDeviceToken);
  auto body = ParseJson(requests[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["scanner"], ParseJson(R"({"enabled":false})").value()) << "no scanner.json: switched off";
  EXPECT_EQ(requests[0].body.find('\n'), std::string::npos);
}

TEST_F(SendStatusForget, SendWithSummaryPrintsItAfterTheConfirmation) {
  WriteEnrolment(dir_.Path(), service_.URL());
  Outcome o = Run({"send", "-summary"});
  EXPECT_EQ(o.code, 0);
  std::ostringstream summary;
  writeSummary(summary, SampleReport());
  EXPECT_EQ(o.out, "Report sent to \"Acme\" (2 programs, 1 problems).\n" + summary.str());

  service_.QueueReport({503, R"({"error":{"code":"busy","message":"try later"}})", ""});
  o = Run({"send", "-summary"});
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.out, "");
}

TEST_F(SendStatusForget, SendFailuresRecordTheErrorAndPickTheExitCode) {
  struct Case {
    Answer answer;
    int code;
    std::string err;
  } cases[] = {
      {{401, R"({"error":{"code":"unauthorized","message":"device token revoked"}})", ""}, 4,
       "Report not sent: Halvorix refused (401 unauthorized): device token revoked\n"},
      {{403, R"({"error":{"code":"forbidden","message":"no"}})", ""}, 1,
       "Report not sent: Halvorix refused (403 forbidden): no\n"},
      {{429, "", "30"}, 5, "Report not sent: Halvorix answered HTTP 429\n"},
      {{500, "oops", ""}, 5, "Report not sent: Halvorix answered HTTP 500\n"},
  };
  for (const auto& c : cases) {
    WriteEnrolment(dir_.Path(), service_.URL());
    service_.QueueReport(c.answer);
    Outcome o = Run({"send"});
    EXPECT_EQ(o.code, c.code) << c.answer.status;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    const config::Config stored = Stored();
    EXPECT_EQ("Report not sent: " + stored.LastError + "\n", c.err);
    EXPECT_TRUE(stored.LastErrorAt);
    EXPECT_FALSE(stored.LastSentAt);
    EXPECT_NE(Run({"status"}).out.find("UTC: " + stored.LastError + "\n"), std::string::npos);
  }
  // A success afterwards clears the error.
  ASSERT_EQ(Run({"send"}).code, 0);
  EXPECT_EQ(Stored().LastError, "");
  EXPECT_EQ(Run({"status"}).out.find("Last error"), std::string::npos);
}

TEST_F(SendStatusForget, StoredAddressNoLongerAcceptedRecordsNothing) {
  WriteEnrolment(dir_.Path(), "http://example.com");
  const std::string before = halvorix::testing::ReadAll(dir_ / "agent.json");
  Outcome o = Run({"send"});
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.err.rfind("Report not sent: ", 0), 0u);
  EXPECT_EQ(halvorix::testing::ReadAll(dir_ / "agent.json"), before);
}

TEST_F(SendStatusForget, ForgetTwiceSucceedsWithTheSameLines) {
  WriteEnrolment(dir_.Path(), service_.URL());
  const std::string lines = "Removed this machine's enrolment and device token from " + dir_.Path() +
                            ".\nTo stop Halvorix expecting reports from it, remove it under Admin > Device agents.\n";
  for (int i = 0; i < 2; ++i) {
    Outcome o = Run({"forget"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, lines);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_FALSE(halvorix::testing::Exists(dir_ / "agent.json"));
  EXPECT_FALSE(halvorix::testing::Exists(dir_ / "device.token"));
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(SendStatusForget, FlagErrorsExitTwo) {
  for (const char* word : {"send", "status", "forget"}) {
    Outcome o = RunWith(env_, {word, "-bogus"});
    EXPECT_EQ(o.code, 2) << word;
    EXPECT_EQ(o.err.rfind("flag provided but not defined: -bogus\nUsage of " + std::string(word) + ":\n", 0), 0u)
        << o.err;
    EXPECT_NE(o.err.find("where the enrolment is kept"), std::string::npos);
  }
}

// A send that outlives an enrol -force or a forget must not write its outcome over the new state.
TEST(SendReport, OutcomeIsDroppedWhenTheEnrolmentChangedMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> meanwhile;
  } cases[] = {
      {"enrolled anew",
       [](const std::string& dir) {
         auto store = config::Open(dir);
         config::Config fresh = *store->Load();
         fresh.DeviceID = "dev-8";
         fresh.LastSentAt.reset();
         (void)store->Save(fresh);
       }},
      {"forgotten", [](const std::string& dir) { (void)config::Open(dir)->Forget(); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string after;  // agent.json as the other command left it
    client::testing::TestServer server;
    server.Routes()->Post("/api/v1/agents/report", [&](const httplib::Request&, httplib::Response& res) {
      c.meanwhile(dir.Path());
      after = halvorix::testing::ReadAll(dir / "agent.json");
      client::testing::Reply(res, 202, R"({"accepted":true,"next_report_in_seconds":7200})");
    });
    WriteEnrolment(dir.Path(), server.URL());
    auto store = *config::Open(dir.Path());
    config::Config loaded = *store.Load();
    report::DeviceReport r = SampleReport();
    ASSERT_TRUE(sendReport(Context::Background(), store, loaded, kDeviceToken, r)) << c.name;
    EXPECT_EQ(halvorix::testing::ReadAll(dir / "agent.json"), after) << c.name;
    EXPECT_EQ(halvorix::testing::Exists(dir / "agent.json"), !after.empty()) << c.name;
    EXPECT_EQ(loaded.ReportEverySeconds, 7200) << "the caller still sees the outcome";
  }
}

TEST(SendReport, OnlyTheOutcomeFieldsAreApplied) {
  TempDir dir;
  client::testing::TestServer server;
  server.Routes()->Post("/api/v1/agents/report", [&](const httplib::Request&, httplib::Response& res) {
    auto store = config::Open(dir.Path());
    config::Config renamed = *store->Load();
    renamed.WorkspaceName = "Renamed";
    (void)store->Save(renamed);
    client::testing::Reply(res, 202, R"({"accepted":true})");
  });
  WriteEnrolment(dir.Path(), server.URL());
  auto store = *config::Open(dir.Path());
  config::Config loaded = *store.Load();
  report::DeviceReport r = SampleReport();
  ASSERT_TRUE(sendReport(Context::Background(), store, loaded, kDeviceToken, r));
  const config::Config saved = *store.Load();
  EXPECT_EQ(saved.WorkspaceName, "Renamed");
  EXPECT_TRUE(saved.LastSentAt);
}

TEST(SendReport, DeliveredButNotRecordedSaysSo) {
  TempDir dir;
  FakeService service;
  WriteEnrolment(dir.Path(), service.URL());
  auto store = *config::Open(dir.Path());
  config::Config loaded = *store.Load();
  report::DeviceReport r = SampleReport();
  // Files may not grow past one byte, so the outcome cannot be saved (the read still works).
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 1;
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto sent = sendReport(Context::Background(), store, loaded, kDeviceToken, r);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(errors::Is(sent.error(), ErrNotRecorded()));
  EXPECT_EQ(sent.error().Text().rfind("report sent, but could not record it: ", 0), 0u) << sent.error().Text();
  EXPECT_EQ(exitCodeFor(sent.error()), 5);
  EXPECT_EQ(service.Count("/api/v1/agents/report"), 1u);
}

TEST(AddScannerState, FromTheScannerFile) {
  TempDir dir;
  auto store = *config::Open(dir.Path());
  report::DeviceReport r;
  addScannerState(store, r);
  ASSERT_TRUE(r.Scanner);
  EXPECT_FALSE(r.Scanner->Enabled);
  EXPECT_FALSE(r.Scanner->LastScanAt);

  config::Scanner on;
  on.Enabled = true;
  on.LastScanStartedAt = TruncateToSeconds(Now());
  on.LastScanSentAt = TruncateToSeconds(Now()) - std::chrono::hours(1);
  ASSERT_TRUE(store.SaveScanner(on));
  addScannerState(store, r);
  EXPECT_TRUE(r.Scanner->Enabled);
  EXPECT_EQ(r.Scanner->LastScanAt, on.LastScanSentAt);

  halvorix::testing::WriteAll(dir / "scanner.json", "{\"enabled\":");
  addScannerState(store, r);
  EXPECT_FALSE(r.Scanner) << "a damaged file gives no block";
}

}  // namespace
}  // namespace halvorix::agent
