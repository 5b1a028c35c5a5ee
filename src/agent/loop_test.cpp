#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "agent/loop.h"
#include "status/publish.h"
#include "status/status.h"

namespace halvorix::agent {
namespace {

using namespace halvorix::agent::testing;
using halvorix::testing::Exists;
using halvorix::testing::ReadAll;
using halvorix::testing::TempDir;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Delays, JitterStaysWithinTenPercent) {
  std::int64_t bound = -1;
  auto lowest = [&](std::int64_t n) { return bound = n, std::int64_t{0}; };
  auto highest = [&](std::int64_t n) { return bound = n, n; };
  EXPECT_EQ(jitter(hours(4), lowest), hours(3) + minutes(36));
  EXPECT_EQ(bound, nanoseconds(minutes(48)).count()) << "r is drawn from 0 ... 2j";
  EXPECT_EQ(jitter(hours(4), highest), hours(4) + minutes(24));
  EXPECT_EQ(jitter(nanoseconds(9), highest), nanoseconds(9)) << "no spread below 10 ns";
  EXPECT_EQ(jitter(nanoseconds(0), highest), nanoseconds(0));

  const Env real = systemEnv();
  for (int i = 0; i < 1000; ++i) {
    const nanoseconds d = jitter(hours(4), real.random);
    ASSERT_GE(d, hours(3) + minutes(36));
    ASSERT_LE(d, hours(4) + minutes(24));
  }
}

TEST(Delays, BackoffDoublesUpToTenTimes) {
  const std::pair<std::int64_t, nanoseconds> cases[] = {
      {-3, minutes(1)}, {0, minutes(1)},    {1, minutes(2)},       {2, minutes(4)},
      {7, minutes(128)}, {10, minutes(1024)}, {11, minutes(1024)}, {INT64_MAX, minutes(1024)}};
  for (const auto& [n, want] : cases) EXPECT_EQ(backoff(n), want) << n;
}

TEST(Delays, RetryHintHasAFloorAndACap) {
  const std::pair<seconds, nanoseconds> cases[] = {{seconds(1), minutes(1)},       {seconds(59), minutes(1)},
                                                   {seconds(120), minutes(2)},     {seconds(3601), seconds(3601)},
                                                   {seconds(86400), hours(24)},   {seconds(86401), hours(24)},
                                                   {seconds(INT64_MAX / 2), hours(24)}};
  for (const auto& [hint, want] : cases) EXPECT_EQ(retryDelay(hint), want) << hint.count();
}

// The loop's surroundings with a clock that only moves when the loop sleeps.
class Service : public ::testing::Test {
 protected:
  Service() {
    env_.now = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return clock_;
    };
    env_.elapsed = [this] {
      std::lock_guard<std::mutex> lock(mu_);
      return elapsed_;
    };
    env_.random = [](std::int64_t n) { return n / 2; };  // no spread: the delay itself
    env_.sleep = [this](const Context& ctx, nanoseconds d) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        sleeps_.push_back(d);
        clock_ += d;
        elapsed_ += d;
      }
      if (onSleep_) onSleep_();
      return !ctx.Done();
    };
  }
  ~Service() override {
    for (const auto& line : Messages()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }

  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  bool Logged(const std::string& message) const {
    for (const auto& m : Messages()) {
      if (m == message) return true;
    }
    return false;
  }
  NextAttempt Once() { return once(Context::Background(), dir_.Path(), log_, state_, env_); }
  config::Store Store() const { return *config::Open(dir_.Path()); }
  status::Status LastStatus() const {
    auto read = status::Read({dir_ / "status.json"});
    return read.status.value_or(status::Status{});
  }

  mutable std::mutex mu_;
  std::vector<std::string> messages_;
  Logger log_{[this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    // "halvorix-agent 2026/12/15 04:07:09 message\n"
    std::string message(line.substr(35));
    if (!message.empty() && message.back() == '\n') message.pop_back();
    messages_.push_back(std::move(message));
  }};
  Time clock_ = Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 15));
  nanoseconds elapsed_{};  // the clock that counts sleep and ignores changes to clock_
  std::vector<nanoseconds> sleeps_;
  std::function<void()> onSleep_;
  std::istringstream in_;
  Env env_ = TestEnv(&in_);
  LoopState state_;
  std::int64_t& failures_ = state_.failures;
  TempDir dir_;
  FakeService service_;
};

TEST_F(Service, OneAttemptAgainstTheServiceAnswers) {
  const std::string accepted = R"({"accepted":true})";
  struct Case {
    const char* name;
    std::int64_t every;
    Answer answer;
    std::int64_t failuresBefore;
    nanoseconds delay;
    std::int64_t failuresAfter;
    bool untilEnrolmentChanges;
  } cases[] = {
      {"accepted", 0, {202, accepted, ""}, 3, hours(4), 0, false},
      {"accepted with a new interval", 0, {202, R"({"accepted":true,"next_report_in_seconds":7200})", ""}, 0,
       hours(2), 0, false},
      {"accepted with a tiny interval", 0, {202, R"({"accepted":true,"next_report_in_seconds":1})", ""}, 0,
       minutes(15), 0, false},
      {"accepted with an enormous interval", 0,
       {202, R"({"accepted":true,"next_report_in_seconds":9223372036854775807})", ""}, 0, hours(24), 0, false},
      {"token refused", 0, {401, "", ""}, 3, hours(24), 3, true},
      {"retry hint of two minutes", 0, {503, "", "120"}, 3, minutes(2), 3, false},
      {"retry hint of a second", 0, {429, "", "1"}, 3, minutes(1), 3, false},
      {"retry hint of a week", 0, {429, "", "604800"}, 3, hours(24), 3, false},
      {"first failure", 0, {500, "", ""}, 0, minutes(1), 1, false},
      {"fourth failure", 0, {500, "", ""}, 3, minutes(8), 4, false},
      {"many failures: the interval", 0, {500, "", ""}, 9, hours(4), 10, false},
      {"refused otherwise", 900, {403, "", ""}, 5, minutes(15), 6, false},
  };
  for (const auto& c : cases) {
    WriteEnrolment(dir_.Path(), service_.URL(), c.every);
    service_.QueueReport(c.answer);
    failures_ = c.failuresBefore;
    const NextAttempt next = Once();
    EXPECT_EQ(next.delay, c.delay) << c.name;
    EXPECT_EQ(failures_, c.failuresAfter) << c.name;
    EXPECT_EQ(next.untilEnrolmentChanges, c.untilEnrolmentChanges) << c.name;
  }
  EXPECT_TRUE(Logged("report sent to \"Acme\" (2 programs, 1 problems)"));
  EXPECT_TRUE(Logged("report not sent: Halvorix answered HTTP 401"));
  EXPECT_TRUE(Logged("Halvorix no longer accepts this machine's token. Enrol it again to resume reporting."));
}

TEST_F(Service, FailuresDoubleTheDelayAndASuccessStartsAgain) {
  WriteEnrolment(dir_.Path(), service_.URL());
  for (int status : {500, 500, 500, 202, 500}) {
    service_.QueueReport({status, status == 202 ? R"({"accepted":true})" : "", ""});
  }
  std::vector<nanoseconds> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(Once().delay);
  EXPECT_EQ(delays, (std::vector<nanoseconds>{minutes(1), minutes(2), minutes(4), hours(4), minutes(1)}));
}

TEST_F(Service, NothingToReportYet) {
  EXPECT_EQ(Once().delay, minutes(5));
  EXPECT_TRUE(Logged("not enrolled yet; waiting for halvorix-agent enrol"));

  halvorix::testing::WriteAll(dir_ / "agent.json", "{}");
  EXPECT_EQ(Once().delay, minutes(5));
  EXPECT_TRUE(Logged(dir_ / "agent.json" + " is incomplete; enrol again with -force"));

  WriteEnrolment(dir_.Path(), service_.URL());
  std::remove((dir_ / "device.token").c_str());
  ASSERT_TRUE(Store().SavePending("", kEnrolToken));
  EXPECT_EQ(Once().delay, minutes(5));
  EXPECT_TRUE(Logged("no device token; enrol this machine again: "
                     "this machine is not enrolled: run halvorix-agent enrol first"));
  EXPECT_FALSE(Exists(dir_ / "enrol.ini")) << "a staged file never replaces an enrolment";
  EXPECT_TRUE(service_.Requests().empty());
  EXPECT_EQ(failures_, 0);
}

TEST_F(Service, StagedEnrolmentRefusedOrUnusable) {
  struct Case {
    const char* name;
    std::string server, token;
    Answer answer;
    std::string reason;
  } cases[] = {
      {"server refused before any traffic", "http://example.com", kEnrolToken, {},
       ""},  // the address rule's own text
      {"token refused", "", kEnrolToken, {401, R"({"error":{"code":"invalid_token","message":"unknown token"}})", ""},
       "Halvorix refused (401 invalid_token): unknown token"},
      {"forbidden", "", kEnrolToken, {403, R"({"error":{"code":"forbidden","message":"Nope"}})", ""},
       "Halvorix refused (403 forbidden): Nope"},
      {"conflict", "", kEnrolToken, {409, R"({"error":{"code":"token_used","message":"Used"}})", ""},
       "Halvorix refused (409 token_used): Used"},
      {"control character in the token", "", "hxe1_ab\x01secret", {},
       "that is not an enrolment token: it holds a line break or another control character"},
  };
  for (const auto& c : cases) {
    const bool reachesService = c.answer.status != 202;
    ASSERT_TRUE(Store().SavePending(c.server.empty() ? service_.URL() : c.server, c.token));
    if (reachesService) service_.QueueEnrol(c.answer);
    const std::size_t before = service_.Requests().size();
    failures_ = 2;
    EXPECT_EQ(Once().delay, minutes(5)) << c.name;
    EXPECT_EQ(failures_, 2) << c.name;
    EXPECT_FALSE(Exists(dir_ / "enrol.ini")) << c.name;
    const std::string failed = ReadAll(dir_ / "enrol.ini.failed");
    if (!c.reason.empty()) {
      EXPECT_EQ(failed, c.reason + "\n") << c.name;
    }
    EXPECT_FALSE(failed.empty()) << c.name;
    EXPECT_EQ(failed.find("secret"), std::string::npos) << c.name;
    EXPECT_EQ(service_.Requests().size(), before + (reachesService ? 1 : 0)) << c.name;
    EXPECT_FALSE(Exists(dir_ / "agent.json")) << c.name;
  }
}

TEST_F(Service, StagedEnrolmentTemporaryFailuresKeepTheFile) {
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  std::vector<nanoseconds> delays;
  for (int i = 0; i < 8; ++i) {
    service_.QueueEnrol({503, "", ""});
    delays.push_back(Once().delay);
  }
  EXPECT_EQ(delays, (std::vector<nanoseconds>{minutes(1), minutes(2), minutes(4), minutes(8), minutes(16), minutes(32),
                                              minutes(60), minutes(60)}));
  EXPECT_TRUE(Exists(dir_ / "enrol.ini"));
  EXPECT_FALSE(Exists(dir_ / "enrol.ini.failed"));
  EXPECT_TRUE(Logged("enrolment from the installer failed: Halvorix answered HTTP 503"));
}

// Answers that may come from a proxy or a portal on the way, not from the service: the staged
// token stays and is tried again with the usual delays.
TEST_F(Service, StagedEnrolmentKeptThroughAnswersNotFromTheService) {
  const std::string page = "<html><body>Access to this site is blocked by your organisation.</body></html>";
  const Answer answers[] = {
      {302, "", ""},
      {307, R"({"error":{"code":"moved","message":"elsewhere"}})", ""},
      {403, page, ""},
      {401, page, ""},
      {404, "", ""},
      {408, R"({"error":{"code":"timeout","message":"Too slow"}})", ""},
      {409, "", ""},
      {400, "{}", ""},
      {403, R"({"error":"blocked"})", ""},
  };
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  int n = 0;
  for (const Answer& a : answers) {
    service_.QueueEnrol(a);
    const NextAttempt next = Once();
    EXPECT_EQ(next.delay, std::min<nanoseconds>(minutes(1) * (1 << n), minutes(60))) << a.status << " " << a.body;
    EXPECT_TRUE(Exists(dir_ / "enrol.ini")) << a.status << " " << a.body;
    EXPECT_FALSE(Exists(dir_ / "enrol.ini.failed")) << a.status << " " << a.body;
    ++n;
  }
  EXPECT_EQ(failures_, n);
  EXPECT_EQ(service_.Count("/api/v1/agents/enrol"), std::size(answers));
  // The service's own refusal then ends it.
  service_.QueueEnrol({401, R"({"error":{"code":"token_used","message":"Used"}})", ""});
  EXPECT_EQ(Once().delay, minutes(5));
  EXPECT_FALSE(Exists(dir_ / "enrol.ini"));
  EXPECT_EQ(ReadAll(dir_ / "enrol.ini.failed"), "Halvorix refused (401 token_used): Used\n");
}

// The service accepted the enrolment but it cannot be saved: later passes retry the save alone,
// never the enrolment (the token is used up), and the log and the status say why.
TEST_F(Service, AcceptedEnrolmentThatCannotBeSavedIsNeverRepeated) {
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  ASSERT_EQ(mkdir((dir_ / "device.token").c_str(), 0700), 0);  // the save cannot replace it
  std::vector<status::Status> published;
  std::vector<nanoseconds> delays;
  for (int pass = 0; pass < 4; ++pass) {
    const NextAttempt next = Once();
    delays.push_back(next.delay);
    status::publishStatus(dir_.Path(), env_.now(), next.delay, false, log_, next.problem);
    published.push_back(LastStatus());
  }
  EXPECT_EQ(service_.Count("/api/v1/agents/enrol"), 1u) << "enrolled once, however often the save failed";
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 0u);
  EXPECT_EQ(delays, (std::vector<nanoseconds>{minutes(1), minutes(2), minutes(4), minutes(8)}));
  EXPECT_TRUE(Exists(dir_ / "enrol.ini"));
  EXPECT_FALSE(Exists(dir_ / "enrol.ini.failed"));
  const std::string why = "enrolled, but could not save the device token: ";
  std::size_t logged = 0;
  for (const auto& m : Messages()) logged += m.starts_with("enrolment from the installer kept until it can be saved: " + why);
  EXPECT_EQ(logged, 4u);
  for (const auto& s : published) {
    EXPECT_EQ(s.State, "error");
    EXPECT_TRUE(s.LastError.starts_with(why)) << s.LastError;
  }

  // Once the save can succeed, it is saved and the first report goes out, still with one enrolment.
  ASSERT_EQ(rmdir((dir_ / "device.token").c_str()), 0);
  EXPECT_EQ(Once().delay, hours(4));
  EXPECT_EQ(service_.Count("/api/v1/agents/enrol"), 1u);
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 1u);
  EXPECT_FALSE(Exists(dir_ / "enrol.ini"));
  EXPECT_EQ(Store().Load()->DeviceID, "dev-7");
  EXPECT_EQ(failures_, 0);
  EXPECT_FALSE(state_.unsaved);
  EXPECT_TRUE(Logged("enrolled mac-17 in \"Acme\" (device dev-7) from the installer's token"));
  EXPECT_EQ(Once().delay, hours(4)) << "then the enrolled path";
  EXPECT_EQ(service_.Count("/api/v1/agents/enrol"), 1u);
}

TEST_F(Service, StagedEnrolmentCompleted) {
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  failures_ = 4;
  service_.QueueReport({500, "", ""});
  EXPECT_EQ(Once().delay, minutes(1)) << "first report failed";
  EXPECT_EQ(failures_, 0);
  EXPECT_FALSE(Exists(dir_ / "enrol.ini"));
  EXPECT_TRUE(Logged("enrolled mac-17 in \"Acme\" (device dev-7) from the installer's token"));
  EXPECT_TRUE(Logged("first report not sent: Halvorix answered HTTP 500"));
  EXPECT_EQ(Store().Load()->Server, service_.URL());
  EXPECT_EQ(Once().delay, hours(4)) << "the next attempt takes the enrolled path";

  ASSERT_TRUE(Store().Forget());
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  service_.QueueEnrol(FakeService::Enrolled(3600));
  EXPECT_EQ(Once().delay, hours(1)) << "enrolled and reported: the interval";
  EXPECT_TRUE(Logged("report sent to \"Acme\" (2 programs, 1 problems)"));
}

// A collection that runs until its budget ends (probes hanging on every bundle, say) leaves its
// late probes as problems; the request that follows still has its own time and the report goes
// out, for a report attempt and for a staged enrolment alike.
TEST_F(Service, CollectionThatUsesItsWholeBudgetStillSends) {
  env_.collectBudget = std::chrono::milliseconds(50);
  env_.collect = [](const Context& ctx) {
    while (!ctx.Err()) ctx.SleepFor(std::chrono::milliseconds(5));
    report::DeviceReport r = SampleReport();
    r.Problems.push_back({"platform", "/usr/bin/plutil timed out after 15s"});
    return r;
  };
  WriteEnrolment(dir_.Path(), service_.URL());
  EXPECT_EQ(Once().delay, hours(4));
  EXPECT_TRUE(Logged("report sent to \"Acme\" (2 programs, 2 problems)"));

  ASSERT_TRUE(Store().Forget());
  ASSERT_TRUE(Store().SavePending(service_.URL(), kEnrolToken));
  EXPECT_EQ(Once().delay, hours(4));
  EXPECT_FALSE(Exists(dir_ / "enrol.ini"));
  EXPECT_EQ(service_.Count("/api/v1/agents/enrol"), 1u);
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 2u);
}

TEST_F(Service, FailedAttemptsNeverEndTheLoop) {
  WriteEnrolment(dir_.Path(), service_.URL());
  for (int i = 0; i < 6; ++i) service_.QueueReport({500, "", ""});
  auto [ctx, cancel] = WithCancel(Context::Background());
  onSleep_ = [&, cancel = cancel] {
    if (service_.Count("/api/v1/agents/report") == 6) cancel();
  };
  loop(ctx, dir_.Path(), log_, env_);
  std::vector<std::string> waits;
  for (const auto& m : Messages()) {
    if (m.rfind("next attempt in ", 0) == 0) waits.push_back(m.substr(16));
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"1m0s", "2m0s", "4m0s", "8m0s", "16m0s", "32m0s"}));
  EXPECT_EQ(Messages().back(), "stopped");
  EXPECT_EQ(LastStatus().State, "stopped");
  EXPECT_FALSE(LastStatus().NextAttemptAt);
  for (nanoseconds d : sleeps_) EXPECT_LE(d, minutes(1)) << "wakes at least once a minute";
}

TEST_F(Service, TimeAsleepCountsTowardsTheWait) {
  WriteEnrolment(dir_.Path(), service_.URL());
  auto [ctx, cancel] = WithCancel(Context::Background());
  int sleeps = 0;
  onSleep_ = [&, cancel = cancel] {
    if (++sleeps == 1) {
      std::lock_guard<std::mutex> lock(mu_);
      clock_ += hours(5);  // the machine slept through the rest of the wait
      elapsed_ += hours(5);
    }
    if (service_.Count("/api/v1/agents/report") == 2) cancel();
  };
  loop(ctx, dir_.Path(), log_, env_);
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 2u);
  EXPECT_EQ(sleeps, 2) << "one wake after the machine slept, then the second wait";
}

TEST_F(Service, ClockSetBackDoesNotLengthenTheWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int sleeps = 0;
  onSleep_ = [&] {
    if (++sleeps == 1) {
      std::lock_guard<std::mutex> lock(mu_);
      clock_ -= hours(10);
    }
  };
  const Time wakeAt = clock_ + minutes(30);
  EXPECT_TRUE(waitForNextAttempt(ctx, dir_.Path(), wakeAt, false, env_));
  EXPECT_EQ(sleeps, 30);
  cancel();
  EXPECT_FALSE(waitForNextAttempt(ctx, dir_.Path(), clock_ + minutes(30), false, env_));
}

TEST_F(Service, EnrollingAgainEndsTheDayLongPause) {
  WriteEnrolment(dir_.Path(), service_.URL());
  service_.QueueReport({401, "", ""});
  auto [ctx, cancel] = WithCancel(Context::Background());
  int sleeps = 0;
  onSleep_ = [&, cancel = cancel] {
    if (++sleeps == 3) WriteEnrolment(dir_.Path(), service_.URL());
    if (service_.Count("/api/v1/agents/report") == 2) cancel();
  };
  loop(ctx, dir_.Path(), log_, env_);
  EXPECT_TRUE(Logged("next attempt in 24h0m0s"));
  EXPECT_EQ(service_.Count("/api/v1/agents/report"), 2u);
  EXPECT_EQ(sleeps, 4) << "the pause ended at the wake after the new enrolment";
  EXPECT_TRUE(Logged("report sent to \"Acme\" (2 programs, 1 problems)"));
}

TEST_F(Service, StatusAgreesWithTheLoggedDelay) {
  WriteEnrolment(dir_.Path(), service_.URL());
  auto [ctx, cancel] = WithCancel(Context::Background());
  status::Status published;
  onSleep_ = [&, cancel = cancel] {
    published = LastStatus();
    cancel();
  };
  loop(ctx, dir_.Path(), log_, env_);
  EXPECT_EQ(published.State, "ok");
  ASSERT_TRUE(published.NextAttemptAt);
  const nanoseconds advertised = *published.NextAttemptAt - published.UpdatedAt;
  EXPECT_LE(std::chrono::abs(advertised - hours(4)), seconds(1));
  EXPECT_TRUE(Logged("next attempt in 4h0m0s"));
  EXPECT_EQ(LastStatus().State, "stopped");
}

// With the real clock and waits: a cancellation ends the wait or the attempt under way.
class Cancellation : public Service {
 protected:
  Cancellation() {
    const Env real = systemEnv();
    env_.now = real.now;
    env_.elapsed = real.elapsed;
    env_.sleep = real.sleep;
  }
  // Runs fn on a thread until the log shows message.
  void WaitForMessage(const std::string& message) {
    while (!Logged(message)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

TEST_F(Cancellation, DuringTheWait) {
  WriteEnrolment(dir_.Path(), service_.URL());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread service([&, ctx = ctx] { loop(ctx, dir_.Path(), log_, env_); });
  WaitForMessage("next attempt in 4h0m0s");
  cancel();
  service.join();
  EXPECT_EQ(Messages().back(), "stopped");
  EXPECT_EQ(LastStatus().State, "stopped");
}

TEST_F(Cancellation, DuringAnAttempt) {
  std::mutex mu;
  std::condition_variable changed;
  bool arrived = false, released = false;
  client::testing::TestServer slow;
  slow.Routes()->Post("/api/v1/agents/report", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu);
    arrived = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    client::testing::Reply(res, 202, R"({"accepted":true})");
  });
  WriteEnrolment(dir_.Path(), slow.URL());
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread service([&, ctx = ctx] { loop(ctx, dir_.Path(), log_, env_); });
  {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, [&] { return arrived; });
  }
  cancel();
  service.join();
  bool stillHeld;
  {
    std::lock_guard<std::mutex> lock(mu);
    stillHeld = !released;
    released = true;
  }
  changed.notify_all();
  EXPECT_TRUE(stillHeld) << "the attempt ended before the service answered";
  for (const auto& m : Messages()) EXPECT_EQ(m.rfind("next attempt", 0), std::string::npos) << m;
  EXPECT_EQ(Messages().back(), "stopped");
  EXPECT_EQ(LastStatus().State, "stopped");
}

TEST_F(Cancellation, InterruptOrTerminationEndsRunWithExitZero) {
  WriteEnrolment(dir_.Path(), service_.URL());
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string logPath = dir_ / ("logs/agent-" + std::to_string(signal) + ".log");
    std::ostringstream out, err;
    int code = -1;
    std::thread service([&] { code = runLoop({"-config-dir", dir_.Path(), "-log-file", logPath}, out, err, env_); });
    while (ReadAll(logPath).find("next attempt in 4h0m0s") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(getpid(), signal);
    service.join();
    EXPECT_EQ(code, 0) << signal;
    EXPECT_EQ(err.str(), "");
    const std::string logged = ReadAll(logPath);
    EXPECT_NE(logged.find(" started, version 0.6.0\n"), std::string::npos);
    EXPECT_EQ(logged.substr(logged.size() - 8), "stopped\n");
    EXPECT_EQ(logged.find("secret"), std::string::npos);
    EXPECT_EQ(LastStatus().State, "stopped");
  }
}

// The scanner's task at the end of the service: a cancelled scan that takes a moment to wind
// down is waited for (its last lines reach the log before it is closed), and one that does not
// end within the grace is left behind rather than holding the service.
TEST_F(Cancellation, RunWaitsForTheScannerWithABound) {
  WriteEnrolment(dir_.Path(), service_.URL());
  struct Scanner {
    std::mutex mu;
    std::condition_variable changed;
    bool stopping = false, released = false, ended = false;
  };
  struct Case {
    const char* name;
    bool hangs;  // until the test releases it, long after the service has ended
  } cases[] = {{"winds down", false}, {"hangs", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scanner = std::make_shared<Scanner>();
    const auto realSleep = env_.sleep;
    // The scanner's first wait (the loop's waits are a minute at most) stands for a scan: it
    // ends with the service and then takes a while to stop.
    env_.sleep = [realSleep, scanner, hangs = c.hangs](const Context& ctx, nanoseconds d) {
      if (d != minutes(2)) return realSleep(ctx, d);
      realSleep(ctx, hours(1));
      std::unique_lock<std::mutex> lock(scanner->mu);
      scanner->stopping = true;
      scanner->changed.notify_all();
      if (hangs) {
        scanner->changed.wait(lock, [&] { return scanner->released; });
      } else {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        lock.lock();
      }
      scanner->ended = true;
      scanner->changed.notify_all();
      return false;
    };
    const std::string logPath = dir_ / (std::string("logs/") + (c.hangs ? "hangs" : "winds-down") + ".log");
    std::ostringstream out, err;
    int code = -1;
    std::thread service([&] { code = runLoop({"-config-dir", dir_.Path(), "-log-file", logPath}, out, err, env_); });
    while (ReadAll(logPath).find("next attempt in 4h0m0s") == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(getpid(), SIGTERM);
    service.join();
    env_.sleep = realSleep;
    EXPECT_EQ(code, 0);
    const std::string logged = ReadAll(logPath);
    std::unique_lock<std::mutex> lock(scanner->mu);
    EXPECT_TRUE(scanner->stopping);
    if (c.hangs) {
      EXPECT_FALSE(scanner->ended);
      EXPECT_NE(logged.find(" stopped\n"), std::string::npos) << logged;
      EXPECT_TRUE(logged.ends_with(" scanner: not waiting any longer for the scan to stop\n")) << logged;
      scanner->released = true;
      scanner->changed.notify_all();
      scanner->changed.wait(lock, [&] { return scanner->ended; });
    } else {
      EXPECT_TRUE(scanner->ended) << "run returned while the scanner was still stopping";
      EXPECT_TRUE(logged.ends_with(" stopped\n")) << logged;
    }
  }
}

TEST(RunLoop, FlagsAndAnUnusableLog) {
  TempDir dir;
  std::istringstream in;
  const Env env = TestEnv(&in);
  halvorix::testing::WriteAll(dir / "file", "");
  Outcome bad = RunWith(env, {"run", "-bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\nUsage of run:\n", 0), 0u);
  Outcome log = RunWith(env, {"run", "-config-dir", dir.Path(), "-log-file", dir / "file/agent.log"});
  EXPECT_EQ(log.code, 1);
  EXPECT_EQ(log.err.rfind("open the log: ", 0), 0u) << log.err;
  EXPECT_FALSE(Exists(dir / "status.json")) << "nothing else happened";
}

}  // namespace
}  // namespace halvorix::agent
