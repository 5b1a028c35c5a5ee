// The background service (run): the report loop, its delays, signals, the status file, and the
// completion of a staged enrolment, through the real program.
#include <signal.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/times.h"
#include "build_config.h"
#include "e2e.h"

namespace halvorix::e2e {
namespace {

using std::chrono::nanoseconds;

constexpr auto kAttempt = 90s;   // generous: one collection and one exchange
constexpr auto kPrompt = 20s;    // how soon a signal must end the service, from the signal

// The delay of the last "next attempt in D" line of a log.
std::optional<nanoseconds> NextDelay(const std::string& log) {
  const std::string key = "next attempt in ";
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t end = log.find('\n', at);
  auto parsed = ParseDuration(log.substr(at + key.size(), end - at - key.size()));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Every line of a service log has the prefix and a UTC date and time.
void ExpectLogLines(const std::string& log) {
  static const std::regex line(R"(halvorix-agent \d{4}/\d\d/\d\d \d\d:\d\d:\d\d .*)");
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the log ends in a half line";
    const std::string text = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    start = end + 1;
  }
}

class RunTest : public E2ETest {
 public:
  void SetUp() override {
    E2ETest::SetUp();
    Finished probe = Run({"run", "-h"});
    if (probe.err.starts_with("unknown command")) GTEST_SKIP() << "waiting for the run command";
  }

  std::unique_ptr<AgentProcess> StartRun(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"run", "-config-dir", Cfg()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(args);
  }
  // Waits for the first pass to end ("next attempt in" logged to standard error, or to logFile),
  // then stops the service with SIGTERM; returns what it printed.
  Finished OnePass(std::vector<std::string> extra = {}, const std::string& logFile = "") {
    auto process = StartRun(std::move(extra));
    bool ended = false;
    if (logFile.empty()) {
      ended = process->WaitForErr("next attempt in ", kAttempt);
    } else {
      const auto until = std::chrono::steady_clock::now() + kAttempt;
      while (!ended && process->Running() && std::chrono::steady_clock::now() < until) {
        ended = ReadAll(logFile).find("next attempt in ") != std::string::npos;
        if (!ended) std::this_thread::sleep_for(20ms);
      }
    }
    EXPECT_TRUE(ended) << "no pass ended";
    waiting_ = Status();
    process->Signal(SIGTERM);
    Finished f = Done(*process, kAttempt);
    EXPECT_EQ(f.exitCode, 0);
    return f;
  }
  Json Status() { return ParseJson(ReadAll(Cfg() + "/status.json")).value_or(Json()); }
  Json waiting_;  // the status file as OnePass found it while the service waited
  Json Stored() { return ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json()); }
  void Stage(const std::string& server, const std::string& token) {
    std::filesystem::create_directories(Cfg());
    WriteAll(Cfg() + "/enrol.ini", "[enrol]\r\nserver=" + server + "\r\ntoken=" + token + "\r\n");
  }
  static std::string ReportLine(const Json& report) {
    std::string line = SentLine(report);  // "Report sent to ... problems).\n"
    line[0] = 'r';
    return line.substr(0, line.size() - 2);  // the log's form: lower case, no full stop
  }
};

TEST_F(RunTest, ReportsAtOnceThenWaitsAndStopsOnSIGTERM) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  auto process = StartRun();
  ASSERT_TRUE(process->WaitForErr("next attempt in ", kAttempt)) << process->Err();
  const Json running = Status();
  const std::string log = process->Err();
  process->Signal(SIGTERM);
  Finished f = Done(*process, kAttempt);

  EXPECT_FALSE(f.timedOut);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_LT(f.lasted, kPrompt) << "measured from the signal";
  EXPECT_EQ(f.out, "");
  ExpectLogLines(f.err);
  EXPECT_NE(f.err.find(fmt::format(" started, version {}\n", build::kAgentVersion)), std::string::npos) << f.err;
  EXPECT_NE(f.err.find(" " + ReportLine(LastReport()) + "\n"), std::string::npos) << f.err;
  EXPECT_TRUE(f.err.ends_with(" stopped\n")) << f.err;
  ASSERT_EQ(RequestsTo("/api/v1/agents/report").size(), 1u);

  const auto delay = NextDelay(log);
  ASSERT_TRUE(delay);
  EXPECT_GE(*delay, 3h + 36min);
  EXPECT_LE(*delay, 4h + 24min);

  // While waiting: "ok", this process, and a next attempt that agrees with the log.
  EXPECT_EQ(running["state"], "ok");
  EXPECT_EQ(running["pid"], process->Pid());
  EXPECT_EQ(running["version"], build::kAgentVersion);
  EXPECT_EQ(running["server"], Service().URL());
  EXPECT_EQ(running["workspace"], "Demo Office");
  EXPECT_EQ(running["device_id"], "dev-1");
  ASSERT_TRUE(running.contains("next_attempt_at") && running.contains("updated_at")) << running.dump();
  auto next = ParseRFC3339(running["next_attempt_at"].get<std::string>());
  auto updated = ParseRFC3339(running["updated_at"].get<std::string>());
  ASSERT_TRUE(next && updated);
  const auto advertised = next->time - updated->time;
  EXPECT_LT(std::chrono::abs(advertised - *delay), 2s) << "status file and log disagree";

  // Stopped: "stopped", no next attempt, the rest still filled in.
  const Json stopped = Status();
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_FALSE(stopped.contains("next_attempt_at"));
  EXPECT_EQ(stopped["device_id"], "dev-1");
  EXPECT_EQ(stopped["server"], Service().URL());
  EXPECT_EQ(halvorix::testing::ModeOf(Cfg() + "/status.json"), 0644);
}

// SIGTERM and SIGINT, while waiting and in the middle of an attempt, end the service promptly
// with exit 0 and a last status of "stopped".
TEST_F(RunTest, SignalsEndTheServicePromptly) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  struct Case {
    int signal;
    bool duringAttempt;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGINT, true}}) {
    const std::string name = fmt::format("{} {}", c.signal == SIGTERM ? "SIGTERM" : "SIGINT",
                                         c.duringAttempt ? "during an attempt" : "while waiting");
    std::remove((Cfg() + "/status.json").c_str());
    if (c.duringAttempt) Service().Queue({.path = "/api/v1/agents/report", .status = 500, .delay = 10min});
    auto process = StartRun();
    if (c.duringAttempt) {
      // The report has reached the stand-in, which holds its answer back.
      for (int i = 0; i < 9000 && Service().QueueLength() > 0; ++i) std::this_thread::sleep_for(10ms);
      ASSERT_EQ(Service().QueueLength(), 0u) << name << ": the report never came";
    } else {
      ASSERT_TRUE(process->WaitForErr("next attempt in ", kAttempt)) << name;
    }
    process->Signal(c.signal);
    Finished f = Done(*process, kAttempt);
    EXPECT_FALSE(f.timedOut) << name;
    EXPECT_EQ(f.exitCode, 0) << name;
    EXPECT_LT(f.lasted, kPrompt) << name << ": measured from the signal";
    EXPECT_EQ(Status()["state"], "stopped") << name;
    EXPECT_TRUE(f.err.ends_with(" stopped\n")) << name << "\n" << f.err;
  }
}

// The delay after each kind of outcome, as logged.
TEST_F(RunTest, DelayAfterEachOutcome) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  const std::string report = "/api/v1/agents/report";
  struct Case {
    const char* name;
    std::optional<standin::Answer> answer;
    std::int64_t nextReportIn;
    nanoseconds low, high;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"401: a day", standin::Answer{.path = report, .status = 401, .body = standin::ErrorBody("invalid_token", "Gone.")},
       0, 24h, 24h, "error"},
      {"retry hint of 120 s: exactly 2 minutes", standin::Answer{.path = report, .status = 503, .retryAfter = "120"}, 0,
       2min, 2min, "error"},
      {"retry hint of 1 s: raised to a minute", standin::Answer{.path = report, .status = 429, .retryAfter = "1"}, 0, 1min,
       1min, "error"},
      {"retry hint of 3 days: a day at most", standin::Answer{.path = report, .status = 503, .retryAfter = "259200"}, 0,
       24h, 24h, "error"},
      {"500 without a hint: 1 minute", standin::Answer{.path = report, .status = 500}, 0, 1min, 1min, "error"},
      {"accepted with an interval beyond any duration", std::nullopt, std::numeric_limits<std::int64_t>::max(),
       21h + 36min, 26h + 24min, "ok"},
      {"accepted with a new interval of 2 h", std::nullopt, 7200, 1h + 48min, 2h + 12min, "ok"},
  };
  for (const Case& c : cases) {
    if (c.answer) Service().Queue(*c.answer);
    Service().SetNextReportIn(c.nextReportIn);
    Finished f = OnePass();
    const auto delay = NextDelay(f.err);
    ASSERT_TRUE(delay) << c.name << "\n" << f.err;
    EXPECT_GE(*delay, c.low) << c.name << ": " << FormatDuration(*delay);
    EXPECT_LE(*delay, c.high) << c.name << ": " << FormatDuration(*delay);
    EXPECT_EQ(waiting_["state"], c.state) << c.name;
    EXPECT_EQ(Status()["state"], "stopped") << c.name;
    if (c.answer && c.answer->status == 401) {
      EXPECT_NE(f.err.find(" report not sent: Halvorix refused (401 invalid_token): Gone.\n"), std::string::npos) << f.err;
      EXPECT_NE(f.err.find(" Halvorix no longer accepts this machine's token. Enrol it again to resume reporting.\n"),
                std::string::npos)
          << f.err;
    }
  }
  EXPECT_EQ(Stored()["report_every_seconds"], 7200);
}

// Several failures in one service: 1, 2, 4 minutes; an interval clamps the backoff.
TEST_F(RunTest, IntervalRule) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  struct Case {
    std::int64_t seconds;
    nanoseconds low, high;
  };
  const std::vector<Case> cases = {
      {60, 13min + 30s, 16min + 30s},     // raised to 15 minutes
      {259200, 21h + 36min, 26h + 24min},  // lowered to 24 hours
      {0, 3h + 36min, 4h + 24min},
      {-100, 3h + 36min, 4h + 24min},
      {std::numeric_limits<std::int64_t>::max(), 21h + 36min, 26h + 24min},
      {9223372036855, 21h + 36min, 26h + 24min},  // seconds that overflow as nanoseconds
  };
  for (const Case& c : cases) {
    Json config = Stored();
    config["report_every_seconds"] = c.seconds;
    WriteAll(Cfg() + "/agent.json", EncodeIndented(config));
    Finished f = OnePass();
    const auto delay = NextDelay(f.err);
    ASSERT_TRUE(delay) << c.seconds;
    EXPECT_GE(*delay, c.low) << c.seconds << ": " << FormatDuration(*delay);
    EXPECT_LE(*delay, c.high) << c.seconds << ": " << FormatDuration(*delay);
  }
}

TEST_F(RunTest, NotEnrolledAndNothingStaged) {
  Finished f = OnePass();
  EXPECT_NE(f.err.find(" not enrolled yet; waiting for halvorix-agent enrol\n"), std::string::npos) << f.err;
  EXPECT_EQ(NextDelay(f.err), nanoseconds(5min));
  EXPECT_TRUE(Service().Received().empty());
}

// Local trouble costs five minutes and never ends the service.
TEST_F(RunTest, LocalProblemsWaitFiveMinutes) {
  struct Case {
    const char* name;
    std::function<void(RunTest&)> prepare;
    std::string logged;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"enrolment unreadable", [](RunTest& t) { WriteAll(t.Cfg() + "/agent.json", "{"); }, "", "error"},
      {"enrolment incomplete", [](RunTest& t) { WriteAll(t.Cfg() + "/agent.json", R"({"server":"https://x.example"})"); },
       " " + Cfg() + "/agent.json is incomplete; enrol again with -force\n", "error"},
      {"device token missing", [](RunTest& t) { std::remove((t.Cfg() + "/device.token").c_str()); },
       " no device token; enrol this machine again: this machine is not enrolled: run halvorix-agent enrol first\n",
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Cfg());
    ASSERT_NO_FATAL_FAILURE(Enrol());
    c.prepare(*this);
    const std::size_t before = Service().Received().size();
    Finished f = OnePass();
    EXPECT_EQ(NextDelay(f.err), nanoseconds(5min)) << f.err;
    EXPECT_EQ(waiting_["state"], c.state);
    if (!c.logged.empty()) {
      EXPECT_NE(f.err.find(c.logged), std::string::npos) << f.err;
    }
    EXPECT_EQ(Service().Received().size(), before);
  }

  // A status file that cannot be replaced is logged, and the service goes on.
  std::filesystem::remove_all(Cfg());
  ASSERT_NO_FATAL_FAILURE(Enrol());
  std::filesystem::create_directories(Cfg() + "/status.json/x");
  Finished blocked = OnePass();
  EXPECT_NE(blocked.err.find(" status for the tray app: "), std::string::npos) << blocked.err;
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").size(), 1u);
  EXPECT_TRUE(blocked.err.ends_with(" stopped\n")) << blocked.err;

  // No folder for the store at all: a user without a home and without -config-dir.
  if (!CanSwitchUser()) GTEST_SKIP() << "only root can run the agent as another user";
  auto process = Start({"run"}, Launch{.noHome = true, .cwd = "/", .uid = kNobody});
  ASSERT_TRUE(process->WaitForErr("next attempt in ", kAttempt)) << process->Err();
  process->Signal(SIGTERM);
  Finished homeless = Done(*process, kAttempt);
  EXPECT_EQ(homeless.exitCode, 0);
  EXPECT_NE(homeless.err.find(" could not work out where to keep the enrolment; pass -config-dir\n"), std::string::npos)
      << homeless.err;
  EXPECT_EQ(NextDelay(homeless.err), nanoseconds(5min));
}

TEST_F(RunTest, FlagAndLogFileErrors) {
  Finished flag = Run({"run", "-bogus"});
  EXPECT_EQ(flag.exitCode, 2);
  EXPECT_TRUE(flag.err.starts_with("flag provided but not defined: -bogus\nUsage of run:\n")) << flag.err;

  WriteAll(Path("plain-file"), "");
  Finished log = Run({"run", "-config-dir", Cfg(), "-log-file", Path("plain-file/agent.log")});
  EXPECT_EQ(log.exitCode, 1);
  EXPECT_TRUE(log.err.starts_with("open the log: ")) << log.err;
  EXPECT_EQ(std::count(log.err.begin(), log.err.end(), '\n'), 1) << log.err;
  EXPECT_FALSE(Exists(Cfg() + "/status.json"));
}

TEST_F(RunTest, LogFile) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  const std::string logFile = Path("agent.log");
  Finished f = OnePass({"-log-file", logFile}, logFile);
  EXPECT_EQ(f.err.find("next attempt"), std::string::npos) << "the log goes to the file";
  const std::string log = ReadAll(logFile);
  ExpectLogLines(log);
  EXPECT_NE(log.find(" " + ReportLine(LastReport()) + "\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(" stopped\n")) << log;
  EXPECT_EQ(halvorix::testing::ModeOf(logFile), 0644);
}

// The outcomes of a staged enrolment: accepted, refused, temporary failure, unusable file.
TEST_F(RunTest, StagedEnrolment) {
  const std::string refusal =
      "Halvorix refused (401 invalid_token): This enrolment token is not valid. Make a new one under Admin > Device "
      "agents.";
  struct Case {
    const char* name;
    std::function<void(RunTest&)> stage;
    std::optional<standin::Answer> answer;
    bool enrolled;
    bool staysStaged;
    std::string failed;  // what enrol.ini.failed holds afterwards ("" for none)
    std::string logged;
    nanoseconds low, high;
    bool traffic;
  };
  const std::vector<Case> cases = {
      {"accepted", [](RunTest& t) { t.Stage(t.Service().URL(), t.Service().IssueEnrolmentToken()); }, std::nullopt, true,
       false, "", "", 3h + 36min, 4h + 24min, true},
      {"refused", [](RunTest& t) { t.Stage(t.Service().URL(), std::string(build::kEnrolTokenPrefix) + "unknown"); },
       std::nullopt, false, false, refusal + "\n", " enrolment from the installer failed: " + refusal + "\n", 5min, 5min,
       true},
      {"temporary failure",
       [](RunTest& t) { t.Stage(t.Service().URL(), t.Service().IssueEnrolmentToken()); },
       standin::Answer{.path = "/api/v1/agents/enrol", .status = 503}, false, true, "",
       " enrolment from the installer failed: Halvorix answered HTTP 503\n", 1min, 1min, true},
      // A TLS-inspecting proxy or a portal on the way answers instead of the service: not the
      // service's refusal, so the token stays staged.
      {"redirect from a proxy", [](RunTest& t) { t.Stage(t.Service().URL(), t.Service().IssueEnrolmentToken()); },
       standin::Answer{.path = "/api/v1/agents/enrol", .status = 302, .body = "", .contentType = "text/html"}, false,
       true, "",
       " enrolment from the installer failed: Halvorix refused (302 ): Halvorix answered with a redirect, which the "
       "agent does not follow. Check the server address.\n",
       1min, 1min, true},
      {"HTML page from a proxy", [](RunTest& t) { t.Stage(t.Service().URL(), t.Service().IssueEnrolmentToken()); },
       standin::Answer{.path = "/api/v1/agents/enrol",
                       .status = 403,
                       .body = "<html><body><h1>Blocked</h1>This site is blocked by your organisation.</body></html>",
                       .contentType = "text/html"},
       false, true, "", " enrolment from the installer failed: Halvorix answered HTTP 403\n", 1min, 1min, true},
      {"bad server", [](RunTest& t) { t.Stage("http://example.com", t.Service().IssueEnrolmentToken()); }, std::nullopt,
       false, false, "the Halvorix address must start with https://\n",
       " pending enrolment: the Halvorix address must start with https://\n", 5min, 5min, false},
      {"no token",
       [](RunTest& t) {
         std::filesystem::create_directories(t.Cfg());
         WriteAll(t.Cfg() + "/enrol.ini", "[enrol]\nserver=" + t.Service().URL() + "\n");
       },
       std::nullopt, false, false, "", "", 5min, 5min, false},
      {"first report refused", [](RunTest& t) { t.Stage(t.Service().URL(), t.Service().IssueEnrolmentToken()); },
       standin::Answer{.path = "/api/v1/agents/report", .status = 500}, true, false, "",
       " first report not sent: Halvorix answered HTTP 500\n", 1min, 1min, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Cfg());
    if (c.answer) Service().Queue(*c.answer);
    c.stage(*this);
    const std::size_t before = Service().Received().size();
    Finished f = OnePass();
    SCOPED_TRACE(c.name);
    const auto delay = NextDelay(f.err);
    ASSERT_TRUE(delay) << f.err;
    EXPECT_GE(*delay, c.low) << FormatDuration(*delay);
    EXPECT_LE(*delay, c.high) << FormatDuration(*delay);
    EXPECT_EQ(Exists(Cfg() + "/agent.json"), c.enrolled);
    EXPECT_EQ(Exists(Cfg() + "/enrol.ini"), c.staysStaged);
    EXPECT_EQ(Service().Received().size() > before, c.traffic) << "traffic reached the stand-in";
    if (!c.logged.empty()) {
      EXPECT_NE(f.err.find(c.logged), std::string::npos) << f.err;
    }
    if (c.name == std::string("no token")) {
      EXPECT_EQ(ReadAll(Cfg() + "/enrol.ini.failed"), Cfg() + "/enrol.ini has no token\n");
    } else if (!c.failed.empty()) {
      EXPECT_EQ(ReadAll(Cfg() + "/enrol.ini.failed"), c.failed);
    } else {
      EXPECT_FALSE(Exists(Cfg() + "/enrol.ini.failed"));
    }
    if (c.enrolled) {
      EXPECT_NE(f.err.find(fmt::format(" enrolled {} in \"Demo Office\" (device {}) from the installer's token\n",
                                       HostName(), Stored()["device_id"].get<std::string>())),
                std::string::npos)
          << f.err;
    }
    if (c.enrolled && !c.answer) {
      EXPECT_NE(f.err.find(" " + ReportLine(LastReport()) + "\n"), std::string::npos) << f.err;
    }
  }
}

// Texts from the service reach the log whole on their line: a line break in the workspace name
// or the device id cannot forge a log line, and an escape sequence arrives escaped.
TEST_F(RunTest, ServiceTextsAreEscapedInTheLog) {
  QueueEnrolmentAnswer("dev-1\nhalvorix-agent 2026/12/15 04:07:09 report sent\x1b[2J",
                       "Demo\r\nhalvorix-agent 2026/12/15 04:07:09 forged\x1b]0;owned\x07");
  Stage(Service().URL(), Service().IssueEnrolmentToken());
  const std::string log = Path("agent.log");
  Finished f = OnePass({"-log-file", log}, log);
  const std::string logged = ReadAll(log);
  EXPECT_NE(logged.find(fmt::format(
                " enrolled {} in \"Demo\\r\\nhalvorix-agent 2026/12/15 04:07:09 forged\\x1b]0;owned\\a\" "
                "(device dev-1\\nhalvorix-agent 2026/12/15 04:07:09 report sent\\x1b[2J) from the installer's token\n",
                HostName())),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find('\x1b'), std::string::npos);
  EXPECT_EQ(logged.find('\r'), std::string::npos);
  ExpectLogLines(logged);
}

// The service accepted a staged enrolment, but it cannot be saved: the next pass tries the save
// again and never enrols a second time with the used token; the log and the status say why.
TEST_F(RunTest, AcceptedEnrolmentThatCannotBeSavedIsNotRepeated) {
  Stage(Service().URL(), Service().IssueEnrolmentToken());
  ASSERT_TRUE(std::filesystem::create_directory(Cfg() + "/device.token"));  // the save cannot replace it
  auto process = StartRun();
  const std::string kept = " enrolment from the installer kept until it can be saved: enrolled, but could not save "
                           "the device token: ";
  const auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The second pass comes a minute after the first.
  const auto until = std::chrono::steady_clock::now() + kAttempt + 1min;
  while (process->Running() && count(process->Err(), "next attempt in ") < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  const Json status = Status();
  process->Signal(SIGTERM);
  Finished f = Done(*process, kAttempt);
  EXPECT_EQ(f.exitCode, 0);
  ASSERT_EQ(count(f.err, "next attempt in "), 2u) << f.err;
  EXPECT_EQ(count(f.err, kept), 2u) << f.err;
  EXPECT_EQ(RequestsTo("/api/v1/agents/enrol").size(), 1u) << "enrolled once";
  EXPECT_TRUE(Exists(Cfg() + "/enrol.ini"));
  EXPECT_FALSE(Exists(Cfg() + "/enrol.ini.failed"));
  EXPECT_EQ(status.value("state", ""), "error");
  EXPECT_TRUE(status.value("last_error", "").starts_with("enrolled, but could not save the device token: "))
      << status;
}

// A staged file on an enrolled machine is deleted and never used.
TEST_F(RunTest, StagedFileOnAnEnrolledMachine) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  Stage(Service().URL(), Service().IssueEnrolmentToken());
  Finished f = OnePass();
  EXPECT_FALSE(Exists(Cfg() + "/enrol.ini"));
  EXPECT_EQ(RequestsTo("/api/v1/agents/enrol").size(), 1u) << "only the enrolment of the test";
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").size(), 1u);
  EXPECT_EQ(Stored()["device_id"], "dev-1");
}

// After a refused device token the service waits a day, unless the machine is enrolled again:
// then it reports without waiting for the day to pass.
TEST_F(RunTest, EnrollingAgainEndsTheDaysWait) {
  ASSERT_NO_FATAL_FAILURE(Enrol());
  Service().RevokeDevices();
  auto process = StartRun();
  ASSERT_TRUE(process->WaitForErr("next attempt in 24h0m0s", kAttempt)) << process->Err();
  Finished again = Run({"enrol", "-force", "-no-report", "-server", Service().URL(), "-token-file", TokenFile(),
                        "-config-dir", Cfg()});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The service looks at least once a minute; allow it two.
  bool reported = false;
  for (int i = 0; i < 1500 && !reported; ++i) {
    for (const auto& r : RequestsTo("/api/v1/agents/report")) reported = reported || r.status == 202;
    if (!reported) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(reported) << "no report after enrolling again";
  process->Signal(SIGTERM);
  Finished f = Done(*process, kAttempt);
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").back().credential, "device dev-2");
}

}  // namespace
}  // namespace halvorix::e2e
