// send, status and forget through the real program, against the stand-in.
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "e2e.h"

namespace halvorix::e2e {
namespace {

// "2026-03-05T14:07:09Z" as the status table shows it: "5 Mar 2026 14:07".
std::string TableTime(const std::string& rfc3339) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (rfc3339.size() < 16) return "<" + rfc3339 + ">";
  const int month = std::stoi(rfc3339.substr(5, 2));
  return fmt::format("{} {} {} {}", std::stoi(rfc3339.substr(8, 2)), kMonths[month - 1], rfc3339.substr(0, 4),
                     rfc3339.substr(11, 5));
}

class CommandsTest : public E2ETest {
 protected:
  Json Stored() { return ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json()); }
  void Store(const Json& config) { WriteAll(Cfg() + "/agent.json", EncodeIndented(config)); }
};

TEST_F(CommandsTest, FlagErrorsExit2WithTheCommandsUsage) {
  for (const char* command : {"send", "status", "forget"}) {
    Finished f = Run({command, "-bogus", "-config-dir", Cfg()});
    EXPECT_EQ(f.exitCode, 2) << command;
    EXPECT_EQ(f.out, "") << command;
    EXPECT_TRUE(f.err.starts_with("flag provided but not defined: -bogus\nUsage of " + std::string(command) + ":\n"))
        << f.err;
    EXPECT_NE(f.err.find("where the enrolment is kept"), std::string::npos) << f.err;
  }
}

// Without -config-dir and without a home folder a user other than root has nowhere to keep the
// enrolment.
TEST_F(CommandsTest, NoFolderCanBeChosen) {
  if (!CanSwitchUser()) GTEST_SKIP() << "only root can run the agent as another user";
  for (const char* command : {"send", "status", "forget"}) {
    Launch launch;
    launch.uid = kNobody;
    launch.noHome = true;
    launch.cwd = "/";
    Finished f = Run({command}, launch);
    EXPECT_EQ(f.exitCode, 1) << command;
    EXPECT_EQ(f.out, "") << command;
    EXPECT_EQ(f.err, "could not work out where to keep the enrolment; pass -config-dir\n") << command;
  }
}

TEST_F(CommandsTest, NotEnrolled) {
  Finished send = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(send.exitCode, 3);
  EXPECT_EQ(send.out, "");
  EXPECT_EQ(send.err, "this machine is not enrolled: run halvorix-agent enrol first\n");

  Finished status = Run({"status", "-config-dir", Cfg()});
  EXPECT_EQ(status.exitCode, 3);
  EXPECT_EQ(status.out, "Enrolled      no\nSettings      " + Cfg() + "\n");
  EXPECT_EQ(status.err, "");
  EXPECT_TRUE(Service().Received().empty());
}

TEST_F(CommandsTest, DamagedEnrolment) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // the store's message
  };
  const std::vector<Case> cases = {
      {"incomplete", R"({"server":"http://127.0.0.1:1"})",
       Cfg() + "/agent.json is incomplete; enrol again with -force"},
      {"not an object", "[]", ""},
      {"cut short", "{", ""},
  };
  ASSERT_NO_FATAL_FAILURE(Enrol());
  for (const Case& c : cases) {
    WriteAll(Cfg() + "/agent.json", c.content);
    Finished send = Run({"send", "-config-dir", Cfg()});
    EXPECT_EQ(send.exitCode, 1) << c.name;
    EXPECT_EQ(send.out, "") << c.name;
    Finished status = Run({"status", "-config-dir", Cfg()});
    EXPECT_EQ(status.exitCode, 1) << c.name;
    EXPECT_EQ(status.out, "Enrolled      no\nSettings      " + Cfg() + "\n") << c.name;
    // Both print the same single line from the store.
    EXPECT_EQ(status.err, send.err) << c.name;
    EXPECT_EQ(std::count(send.err.begin(), send.err.end(), '\n'), 1) << send.err;
    if (!c.message.empty()) {
      EXPECT_EQ(send.err, c.message + "\n") << c.name;
    }
  }
  EXPECT_TRUE(RequestsTo("/api/v1/agents/report").empty());
}

TEST_F(CommandsTest, SendStatusForget) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  const std::string server = Service().URL();
  const std::string enrolledAt = Stored()["enrolled_at"];
  const std::string head = fmt::format(
      "Enrolled      yes, {} UTC\n"
      "Server        {}\n"
      "Workspace     \"Demo Office\"\n"
      "Device        dev-1\n"
      "Reports       every 4h0m0s\n",
      TableTime(enrolledAt), server);
  const std::string tail = fmt::format(
      "Token         stored (never shown)\n"
      "Settings      {} (this user only)\n",
      Cfg());

  Finished fresh = Run({"status", "-config-dir", Cfg()});
  EXPECT_EQ(fresh.exitCode, 0);
  EXPECT_EQ(fresh.out, head + "Last sent     never\n" + tail);
  EXPECT_EQ(fresh.err, "");

  // A refused report is recorded and shown; a later success clears it.
  Service().Queue({.status = 403, .body = standin::ErrorBody("forbidden", "Nope")});
  Finished refused = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Report not sent: Halvorix refused (403 forbidden): Nope\n");
  Json failed = Stored();
  EXPECT_EQ(failed["last_error"], "Halvorix refused (403 forbidden): Nope");
  ASSERT_TRUE(failed.contains("last_error_at"));
  EXPECT_FALSE(failed.contains("last_sent_at"));
  Finished afterFailure = Run({"status", "-config-dir", Cfg()});
  EXPECT_EQ(afterFailure.out, head + "Last sent     never\n" +
                                  fmt::format("Last error    {} UTC: Halvorix refused (403 forbidden): Nope\n",
                                              TableTime(failed["last_error_at"])) +
                                  tail);

  Service().SetNextReportIn(7200);
  Finished sent = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(sent.exitCode, 0) << sent.err;
  EXPECT_EQ(sent.err, "");
  EXPECT_EQ(sent.out, SentLine(LastReport()));
  const auto reports = RequestsTo("/api/v1/agents/report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].credential, "device dev-1");
  EXPECT_EQ(reports[1].contentType, "application/json");
  EXPECT_TRUE(reports[1].userAgent.starts_with(std::string("halvorix-agent/") + build::kAgentVersion + " (")) << reports[1].userAgent;
  EXPECT_EQ(reports[1].body.find('\n'), std::string::npos) << "the report goes on one line";
  Json ok = Stored();
  EXPECT_EQ(ok["report_every_seconds"], 7200);
  EXPECT_FALSE(ok.contains("last_error"));
  EXPECT_FALSE(ok.contains("last_error_at"));
  Finished afterSuccess = Run({"status", "-config-dir", Cfg()});
  std::string twoHours = head;
  twoHours.replace(twoHours.find("every 4h0m0s"), 12, "every 2h0m0s");
  EXPECT_EQ(afterSuccess.out, twoHours + fmt::format("Last sent     {} UTC\n", TableTime(ok["last_sent_at"])) + tail);

  const std::string forgotten = "Removed this machine's enrolment and device token from " + Cfg() +
                                ".\nTo stop Halvorix expecting reports from it, remove it under Admin > Device agents.\n";
  for (int round = 0; round < 2; ++round) {
    Finished forget = Run({"forget", "-config-dir", Cfg()});
    EXPECT_EQ(forget.exitCode, 0);
    EXPECT_EQ(forget.out, forgotten);
    EXPECT_EQ(forget.err, "");
  }
  EXPECT_FALSE(Exists(Cfg() + "/agent.json"));
  EXPECT_FALSE(Exists(Cfg() + "/device.token"));
  EXPECT_EQ(Run({"status", "-config-dir", Cfg()}).exitCode, 3);
}

// Texts from the service (workspace name, device id, subnets and labels) reach the terminal
// with their line breaks and escape sequences escaped.
TEST_F(CommandsTest, ServiceTextsAreEscapedOnTheTerminal) {
  QueueEnrolmentAnswer("dev-1\nServer        https://elsewhere.example\x1b[2J",
                       "Demo\nWorkspace     Other\x1b]0;owned\x07");
  ASSERT_NO_FATAL_FAILURE(Enrol());

  Finished status = Run({"status", "-config-dir", Cfg()});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("\nWorkspace     \"Demo\\nWorkspace     Other\\x1b]0;owned\\a\"\n"
                            "Device        dev-1\\nServer        https://elsewhere.example\\x1b[2J\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find('\x1b'), std::string::npos);

  Json settings = Json::object();
  settings["enabled"] = true;
  settings["subnets"] = Json::array({Json{{"cidr", "10.0.0.0/24\nEvery:           1h0m0s"}, {"label", "Floor\x1b[31m 2"}},
                                     Json{{"cidr", "10.0.1.0/24"}, {"label", "La\rb"}}});
  settings["every_hours"] = 24;
  settings["scan_path"] = "/api/v1/agents/scan";
  Service().Queue({.path = "/api/v1/agents/scanner", .status = 200, .body = EncodeCompact(settings)});
  Finished scanner = Run({"scanner", "status", "-config-dir", Cfg()});
  EXPECT_EQ(scanner.exitCode, 0) << scanner.err;
  EXPECT_NE(scanner.out.find("Subnets:         10.0.0.0/24\\nEvery:           1h0m0s  Floor\\x1b[31m 2\n"
                             "                 10.0.1.0/24  La\\rb\n"
                             "Every:           24h0m0s\n"),
            std::string::npos)
      << scanner.out;
  EXPECT_EQ(scanner.out.find_first_of("\x1b\r"), std::string::npos);
}

TEST_F(CommandsTest, ReportIntervalsShownByStatus) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "4h0m0s"}, {-5, "4h0m0s"}, {60, "15m0s"}, {172800, "24h0m0s"}, {21600, "6h0m0s"}, {5400, "1h30m0s"},
      // Far beyond what a duration in nanoseconds holds.
      {std::numeric_limits<std::int64_t>::max(), "24h0m0s"}, {std::numeric_limits<std::int64_t>::min(), "4h0m0s"},
      {9223372036855, "24h0m0s"},
  };
  Json config = Stored();
  for (const auto& [seconds, shown] : cases) {
    config["report_every_seconds"] = seconds;
    Store(config);
    Finished f = Run({"status", "-config-dir", Cfg()});
    EXPECT_NE(f.out.find("Reports       every " + shown + "\n"), std::string::npos) << seconds << "\n" << f.out;
  }
}

TEST_F(CommandsTest, TokenMissing) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  std::remove((Cfg() + "/device.token").c_str());
  Finished status = Run({"status", "-config-dir", Cfg()});
  EXPECT_EQ(status.exitCode, 0);
  EXPECT_NE(status.out.find("Token         missing: enrol again with -force\n"), std::string::npos) << status.out;
  Finished send = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(send.exitCode, 3);
  EXPECT_EQ(send.err, "this machine is not enrolled: run halvorix-agent enrol first\n");
}

// Delivery failures: the text and the exit code of every kind of answer, and what is stored.
TEST_F(CommandsTest, DeliveryFailures) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  struct Case {
    const char* name;
    standin::Answer answer;
    std::string error;
    int exit;
  };
  const std::vector<Case> cases = {
      {"401", {.status = 401, .body = standin::ErrorBody("invalid_token", "Gone.")},
       "Halvorix refused (401 invalid_token): Gone.", 4},
      {"403", {.status = 403, .body = standin::ErrorBody("forbidden", "Nope")}, "Halvorix refused (403 forbidden): Nope", 1},
      {"404 without body", {.status = 404, .body = ""}, "Halvorix answered HTTP 404", 1},
      {"429 with hint", {.status = 429, .body = "", .retryAfter = "120"}, "Halvorix answered HTTP 429", 5},
      {"500 with HTML", {.status = 500, .body = "<html>oops</html>", .contentType = "text/html"},
       "Halvorix answered HTTP 500", 5},
      {"503", {.status = 503, .body = standin::ErrorBody("busy", "Later.")}, "Halvorix refused (503 busy): Later.", 5},
      {"200 instead of 202", {.status = 200, .body = "{}"}, "Halvorix answered HTTP 200", 1},
      {"redirect", {.status = 302, .body = ""},
       "Halvorix refused (302 ): Halvorix answered with a redirect, which the agent does not follow. Check the server address.",
       1},
  };
  for (const Case& c : cases) {
    Service().Queue(c.answer);
    Finished f = Run({"send", "-config-dir", Cfg()});
    EXPECT_EQ(f.exitCode, c.exit) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    EXPECT_EQ(f.err, "Report not sent: " + c.error + "\n") << c.name;
    EXPECT_EQ(Stored()["last_error"], c.error) << c.name;
  }

  // A 202 whose body is not the JSON expected, and a service that does not answer at all.
  Service().Queue({.status = 202, .body = "accepted!", .contentType = "text/plain"});
  Finished malformed = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(malformed.exitCode, 5);
  EXPECT_TRUE(malformed.err.starts_with("Report not sent: Halvorix's answer was not the JSON expected: ")) << malformed.err;

  Json config = Stored();
  const std::string port = Service().URL().substr(Service().URL().rfind(':') + 1);
  Service().Stop();
  Finished unreachable = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(unreachable.exitCode, 5);
  EXPECT_TRUE(unreachable.err.starts_with("Report not sent: could not reach Halvorix at 127.0.0.1:" + port + ": "))
      << unreachable.err;
  EXPECT_TRUE(Stored()["last_error"].get<std::string>().starts_with("could not reach Halvorix at "));
}

// A stored address that no longer passes the address rule: nothing is sent and nothing stored.
TEST_F(CommandsTest, StoredServerNoLongerAcceptable) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  Json config = Stored();
  config["server"] = "http://example.com";
  Store(config);
  const std::string before = ReadAll(Cfg() + "/agent.json");
  const std::size_t requests = Service().Received().size();
  Finished f = Run({"send", "-config-dir", Cfg()});
  EXPECT_EQ(f.exitCode, 5);
  EXPECT_EQ(f.err, "Report not sent: the Halvorix address must start with https://\n");
  EXPECT_EQ(ReadAll(Cfg() + "/agent.json"), before);
  EXPECT_EQ(Service().Received().size(), requests);
}

TEST_F(CommandsTest, ForgetFailsWhenAFileCannotBeRemoved) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  std::remove((Cfg() + "/device.token").c_str());
  std::filesystem::create_directories(Cfg() + "/device.token/inside");
  Finished f = Run({"forget", "-config-dir", Cfg()});
  EXPECT_EQ(f.exitCode, 1);
  EXPECT_EQ(f.out, "");
  EXPECT_EQ(f.err, "remove " + Cfg() + "/device.token: is a directory\n");
  EXPECT_FALSE(Exists(Cfg() + "/agent.json")) << "the other file is still removed";
}

// An enrolment changed while a report is on its way (forget, or enrol -force) is not undone
// when the outcome comes back: the outcome belongs to the enrolment the report was sent for.
TEST_F(CommandsTest, EnrolmentChangedDuringASendStays) {
  struct Case {
    const char* name;
    int status;
    bool forget;  // forget; otherwise enrol -force
  };
  const std::string late = R"({"accepted":true,"device_id":"old","next_report_in_seconds":3600})";
  for (const Case c : {Case{"accepted, then forgotten", 202, true}, Case{"refused, then forgotten", 500, true},
                       Case{"accepted, then enrolled again", 202, false},
                       Case{"refused, then enrolled again", 500, false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Cfg());
    ASSERT_NO_FATAL_FAILURE(Enrol());
    Service().Queue({.path = "/api/v1/agents/report", .status = c.status, .body = c.status == 202 ? late : "",
                     .delay = std::chrono::minutes(10)});
    auto send = Start({"send", "-config-dir", Cfg()});
    for (int i = 0; i < 6000 && Service().QueueLength() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Service().QueueLength(), 0u) << "the report never came";
    Finished change = c.forget ? Run({"forget", "-config-dir", Cfg()})
                               : Run({"enrol", "-force", "-no-report", "-server", Service().URL(), "-token-file",
                                      TokenFile(), "-config-dir", Cfg()});
    ASSERT_EQ(change.exitCode, 0) << change.err;
    const std::string changed = Exists(Cfg() + "/agent.json") ? ReadAll(Cfg() + "/agent.json") : "";
    const std::string token = Exists(Cfg() + "/device.token") ? ReadAll(Cfg() + "/device.token") : "";
    Service().Release();
    Finished f = Done(*send, std::chrono::minutes(2));
    EXPECT_FALSE(f.timedOut);
    EXPECT_EQ(f.exitCode, c.status == 202 ? 0 : 5) << f.err;
    if (c.forget) {
      EXPECT_FALSE(Exists(Cfg() + "/agent.json")) << "forget was undone";
      EXPECT_FALSE(Exists(Cfg() + "/device.token"));
    } else {
      EXPECT_EQ(ReadAll(Cfg() + "/agent.json"), changed) << "the new enrolment was changed by the old report";
      EXPECT_EQ(ReadAll(Cfg() + "/device.token"), token);
      EXPECT_NE(Stored()["report_every_seconds"], 3600);
    }
  }
}

TEST_F(CommandsTest, SummaryFollowsTheConfirmation) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  Finished f = Run({"send", "-summary", "-config-dir", Cfg()});
  ASSERT_EQ(f.exitCode, 0) << f.err;
  const std::string line = SentLine(LastReport());
  ASSERT_TRUE(f.out.starts_with(line)) << f.out;
  const std::string summary = f.out.substr(line.size());
  for (const char* label : {"Device         ", "System         ", "Encryption     ", "Firewall       ",
                            "Anti-malware   ", "Screen lock    ", "Software       ", "Problems       ",
                            "Collected in   "}) {
    EXPECT_NE(summary.find(label), std::string::npos) << label << "\n" << summary;
  }
  EXPECT_TRUE(summary.starts_with("Device         ")) << summary;

  Service().Queue({.status = 500});
  Finished failed = Run({"send", "-summary", "-config-dir", Cfg()});
  EXPECT_EQ(failed.exitCode, 5);
  EXPECT_EQ(failed.out, "") << "no summary after a failed delivery";
}

}  // namespace
}  // namespace halvorix::e2e
