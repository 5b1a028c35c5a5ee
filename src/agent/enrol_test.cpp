#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "agent/enrol.h"

namespace halvorix::agent {
namespace {

using namespace halvorix::agent::testing;
using halvorix::testing::Exists;
using halvorix::testing::TempDir;

class Enrol : public ::testing::Test {
 protected:
  Enrol() {
    env_.collect = [this](const Context&) {
      ++collected_;
      return report_;
    };
  }
  Outcome Run(Args args, const std::string& word = "enrol") {
    args.insert(args.begin(), {word, "-config-dir", dir_.Path(), "-server", service_.URL()});
    Outcome o = RunWith(env_, args);
    // No enrolment or device token ever reaches the terminal.
    EXPECT_EQ(o.out.find("secret"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("secret"), std::string::npos) << o.err;
    return o;
  }
  std::string Settings() const { return "Settings are in " + dir_.Path() + ".\n"; }

  std::istringstream in_;
  Env env_ = TestEnv(&in_);
  report::DeviceReport report_ = SampleReport();
  int collected_ = 0;
  TempDir dir_;
  FakeService service_;
};

TEST_F(Enrol, EnrolsSavesAndSendsTheSameReport) {
  ASSERT_TRUE(config::Open(dir_.Path())->SavePending("", "hxe1_staged"));
  Outcome o = Run({"-token", kEnrolToken});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Enrolled mac-17 in \"Acme\" (device dev-7).\n" + Settings() + "First report sent.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(collected_, 1) << "the first report is the one collected for the enrolment";
  EXPECT_FALSE(Exists(dir_ / "enrol.ini"));

  auto store = *config::Open(dir_.Path());
  const config::Config c = *store.Load();
  EXPECT_EQ(c.Server, service_.URL());
  EXPECT_EQ(c.DeviceID, "dev-7");
  EXPECT_EQ(c.WorkspaceID, 3);
  EXPECT_TRUE(c.LastSentAt);
  EXPECT_EQ(*store.Token(), kDeviceToken);

  const auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/agents/enrol");
  EXPECT_EQ(requests[0].Get("Authorization"), std::string("Bearer ") + kEnrolToken);
  auto body = ParseJson(requests[0].body);
  EXPECT_EQ((*body)["device"]["hostname"], "mac-17");
  auto sent = ParseJson(requests[1].body);
  EXPECT_EQ((*sent)["collected_at"], FormatRFC3339(report_.CollectedAt));
  EXPECT_TRUE(sent->contains("scanner"));
}

// The enrolment, its first report and a later send each still get their own time after a
// collection that ran until its budget ended.
TEST_F(Enrol, CollectionThatUsesItsWholeBudgetStillEnrolsAndSends) {
  env_.collectBudget = std::chrono::milliseconds(50);
  env_.collect = [this](const Context& ctx) {
    ++collected_;
    while (!ctx.Err()) ctx.SleepFor(std::chrono::milliseconds(5));
    return report_;
  };
  Outcome o = Run({"-token", kEnrolToken});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(o.out.ends_with("First report sent.\n")) << o.out;
  o = RunWith(env_, {"send", "-config-dir", dir_.Path()});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 2u);
  EXPECT_EQ(collected_, 2);
}

TEST_F(Enrol, EnrollIsTheSameCommand) {
  Outcome o = Run({"-token", kEnrolToken, "-no-report"}, "enroll");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Enrolled mac-17 in \"Acme\" (device dev-7).\n" + Settings());
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 0u);
}

TEST_F(Enrol, AlreadyEnrolledNeedsForce) {
  WriteEnrolment(dir_.Path(), "https://old.example.com");
  Outcome o = Run({});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "This machine is already enrolled in \"Acme\" at https://old.example.com (device dev-7).\n"
                   "Use -force to enrol it again.\n");
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(collected_, 0);

  o = Run({"-force", "-token", kEnrolToken});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(config::Open(dir_.Path())->Load()->Server, service_.URL());
}

TEST_F(Enrol, DamagedEnrolmentDoesNotBlock) {
  halvorix::testing::WriteAll(dir_ / "agent.json", "{\"server\": 7");
  Outcome o = Run({"-token", kEnrolToken});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(config::Open(dir_.Path())->Load());
}

TEST_F(Enrol, FailuresBeforeAnyTraffic) {
  struct Case {
    Args args;
    std::string input;
    int code;
    std::string err;
  } cases[] = {
      {{}, "", 2,
       "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path: "
       "no enrolment token given\n"},
      {{"-token", "abc-secret"}, "", 2, "that is not an enrolment token: it should start with hxe1_\n"},
      {{"-token-file", dir_ / "none"}, "", 2, "could not open " + dir_ / "none" + ": no such file or directory\n"},
      {{"-server", "http://example.com", "-token", kEnrolToken}, "", 2, ""},
      {{"-bogus"}, "", 2, "flag provided but not defined: -bogus\nUsage of enrol:\n"},
  };
  for (const auto& c : cases) {
    in_.clear();
    in_.str(c.input);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    if (!c.err.empty()) {
      EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
    }
    EXPECT_FALSE(o.err.empty());
  }
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_FALSE(Exists(dir_ / "agent.json"));
}

TEST_F(Enrol, ServiceAnswersAtEnrolment) {
  struct Case {
    Answer answer;
    int code;
    std::string err;
  } cases[] = {
      {{401, R"({"error":{"code":"invalid_token","message":"unknown token"}})", ""}, 1,
       "Could not enrol: Halvorix refused (401 invalid_token): unknown token\n"},
      {{403, R"({"error":{"code":"expired","message":"token expired"}})", ""}, 1,
       "Could not enrol: Halvorix refused (403 expired): token expired\n"},
      {{429, "", "60"}, 5, "Could not enrol: Halvorix answered HTTP 429\n"},
      {{503, "", ""}, 5, "Could not enrol: Halvorix answered HTTP 503\n"},
  };
  for (const auto& c : cases) {
    service_.QueueEnrol(c.answer);
    Outcome o = Run({"-token", kEnrolToken});
    EXPECT_EQ(o.code, c.code) << c.answer.status;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(Exists(dir_ / "agent.json"));
  }
}

TEST_F(Enrol, FirstReportRefused) {
  struct Case {
    Answer answer;
    int code;
  } cases[] = {{{401, "", ""}, 4}, {{400, "", ""}, 1}, {{500, "", ""}, 5}};
  for (const auto& c : cases) {
    service_.QueueReport(c.answer);
    Outcome o = Run({"-force", "-token", kEnrolToken});
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "Enrolled mac-17 in \"Acme\" (device dev-7).\n" + Settings());
    EXPECT_EQ(o.err, "Enrolled, but the first report was not accepted: Halvorix answered HTTP " +
                         std::to_string(c.answer.status) + "\n");
    const config::Config stored = *config::Open(dir_.Path())->Load();
    EXPECT_FALSE(stored.LastError.empty()) << "the enrolment stays, with the error";
  }
}

TEST_F(Enrol, NoAnswerAtAll) {
  const std::string url = "http://127.0.0.1:" + std::to_string(client::testing::UnusedPort());
  Outcome o = RunWith(env_, {"enrol", "-config-dir", dir_.Path(), "-server", url, "-token", kEnrolToken});
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.err.rfind("Could not enrol: ", 0), 0u);
}

TEST(RefusedEnrolment, StatusesBelowFiveHundredExceptTooMany) {
  auto api = [](int status) { return client::MakeAPIError({status, "", "", std::chrono::seconds(0)}); };
  EXPECT_TRUE(refusedEnrolment(api(400)));
  EXPECT_TRUE(refusedEnrolment(api(401)));
  EXPECT_TRUE(refusedEnrolment(api(403)));
  EXPECT_TRUE(refusedEnrolment(errors::Wrapf(api(409), "x: {}", api(409))));
  EXPECT_FALSE(refusedEnrolment(api(429)));
  EXPECT_FALSE(refusedEnrolment(api(500)));
  EXPECT_FALSE(refusedEnrolment(Error::New("connection refused")));
}

}  // namespace
}  // namespace halvorix::agent
