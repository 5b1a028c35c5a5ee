// The stand-in itself: the checks a real service makes, the scripted answers, what it records,
// and the program around it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "agent_process.h"
#include "base/testing/temp_dir.h"
#include "build_config.h"
#include "standin.h"

namespace halvorix::standin {
namespace {

using namespace std::chrono_literals;

// The tests start a Standin inside the test process and talk to it over real HTTP on the loopback
// address, then compare its answers and its record of requests with what they sent. Tests of
// device routes first pass through EnrolDevice, since those routes accept only the token that an
// enrolment hands back. The marker set here ends up in issued enrolment tokens, so a search for
// that text shows whether a token leaked into the record. The last test runs the built program
// instead and reaches the queue and the record through its control routes.
Settings TestSettings() {
  Settings s;
  s.enrolPrefix = build::kEnrolTokenPrefix;
  s.devicePrefix = build::kDeviceTokenPrefix;
  s.tokenMarker = "MARK";
  return s;
}

// Enrolment insists on the host name: the case table below expects 400 without it. The program
// test also reads mac-1 back from the recorded body.
constexpr const char* kEnrolBody = R"({"device":{"hostname":"mac-1","os_family":"macos"}})";
constexpr const char* kReport = R"({"schema":"halvorix.agent.device-report/v1","software":[],"problems":[]})";

// An empty token sends no Authorization header at all, which is how the cases without a credential
// are made. The result is null when no HTTP answer came back, so status and body exist only after
// a completed exchange.
httplib::Result Post(Standin& s, const std::string& path, const std::string& token, const std::string& body) {
  httplib::Client client("127.0.0.1", s.Port());
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  return client.Post(path.c_str(), headers, body, "application/json");
}

// Enrols one device and returns its token.
std::string EnrolDevice(Standin& s) {
  // An enrolment token works once, so each call issues a fresh one.
  auto res = Post(s, "/api/v1/agents/enrol", s.IssueEnrolmentToken(), kEnrolBody);
  // ASSERT macros need a function returning void, so a failure is noted here and passed to the
  // caller as an empty string.
  EXPECT_TRUE(res);
  if (!res || res->status != 201) return "";
  return ParseJson(res->body)->at("device_token").get<std::string>();
}

TEST(StandinTest, EnrolmentChecksTokenAndBody) {
  Standin s(TestSettings());
  const std::string token = s.IssueEnrolmentToken();
  EXPECT_TRUE(token.starts_with(std::string(build::kEnrolTokenPrefix) + "MARK")) << "prefix and marker";

  struct Case {
    const char* name;
    std::string token;
    std::string body;
    int status;
    std::string code;
  };
  // The order matters, because four cases share one token. The two with a bad body must leave it
  // unspent, or the valid case would not get 201; that case then spends it, and the same request
  // sent again gets token_used.
  const std::vector<Case> cases = {
      {"no token", "", kEnrolBody, 401, "invalid_token"},
      {"unknown token", std::string(build::kEnrolTokenPrefix) + "nope", kEnrolBody, 401, "invalid_token"},
      {"body not JSON", token, "{", 400, "bad_request"},
      {"no host name", token, R"({"device":{"os_family":"macos"}})", 400, "bad_request"},
      {"valid", token, kEnrolBody, 201, ""},
      {"token used twice", token, kEnrolBody, 401, "token_used"},
  };
  for (const Case& c : cases) {
    auto res = Post(s, "/api/v1/agents/enrol", c.token, c.body);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    auto body = ParseJson(res->body);
    ASSERT_TRUE(body) << c.name;
    if (c.status == 201) {
      // The number is still 1 after four refused attempts, so a refusal uses up no device number.
      EXPECT_EQ((*body)["device_id"], "dev-1");
      EXPECT_TRUE((*body)["device_token"].get<std::string>().starts_with(build::kDeviceTokenPrefix));
      EXPECT_EQ((*body)["workspace"]["name"], "Demo Office");
      EXPECT_EQ((*body)["report_path"], "/api/v1/agents/report");
      EXPECT_EQ((*body)["report_every_seconds"], 14400);
    } else {
      EXPECT_EQ((*body)["error"]["code"], c.code) << c.name;
    }
  }
}

TEST(StandinTest, DeviceCallsNeedALiveDeviceToken) {
  Standin s(TestSettings());
  const std::string device = EnrolDevice(s);
  ASSERT_FALSE(device.empty());
  httplib::Client client("127.0.0.1", s.Port());

  EXPECT_EQ(Post(s, "/api/v1/agents/report", device, kReport)->status, 202);
  EXPECT_EQ(Post(s, "/api/v1/agents/report", device, "[]")->status, 400);
  EXPECT_EQ(Post(s, "/api/v1/agents/report", "", kReport)->status, 401);
  // This token is genuine and unspent but of the wrong kind, so having been issued is not enough
  // to pass.
  EXPECT_EQ(Post(s, "/api/v1/agents/report", s.IssueEnrolmentToken(), kReport)->status, 401) << "an enrolment token";
  auto scanner = client.Get("/api/v1/agents/scanner", {{"Authorization", "Bearer " + device}});
  ASSERT_TRUE(scanner);
  EXPECT_EQ(scanner->status, 200);
  EXPECT_EQ(ParseJson(scanner->body)->at("scan_path"), "/api/v1/agents/scan");
  // The answer counts the entries of the array: two empty objects give 2.
  auto scan = Post(s, "/api/v1/agents/scan", device, R"({"devices":[{},{}]})");
  EXPECT_EQ(scan->status, 202);
  EXPECT_EQ(ParseJson(scan->body)->at("devices"), 2);
  // The token is valid here, so the 404 comes from the path alone.
  EXPECT_EQ(Post(s, "/api/v1/agents/other", device, "{}")->status, 404);

  s.SetNextReportIn(7200);
  auto accepted = Post(s, "/api/v1/agents/report", device, kReport);
  EXPECT_EQ(ParseJson(accepted->body)->at("next_report_in_seconds"), 7200);

  // The same token and report got 202 just above, so the 401 that follows can only come from the
  // revocation.
  s.RevokeDevices();
  auto refused = Post(s, "/api/v1/agents/report", device, kReport);
  EXPECT_EQ(refused->status, 401);
}

TEST(StandinTest, ScriptedAnswersAreUsedOnceInOrderAndByPath) {
  Standin s(TestSettings());
  // Enrolment has to come before the queue is filled: an answer with an empty path fits any
  // request, and the enrolment would use it up.
  const std::string device = EnrolDevice(s);
  // Queued first but used last: the reports below pass over it because its path differs, and it
  // waits for the scan request.
  s.Queue({.path = "/api/v1/agents/scan", .status = 418, .body = ""});
  s.Queue({.path = "", .status = 503, .body = ErrorBody("busy", "Later."), .retryAfter = "120"});
  s.Queue({.path = "", .status = 202, .body = "not json", .contentType = "text/plain"});

  auto first = Post(s, "/api/v1/agents/report", device, kReport);
  EXPECT_EQ(first->status, 503);
  EXPECT_EQ(first->get_header_value("Retry-After"), "120");
  EXPECT_EQ(first->body, R"({"error":{"code":"busy","message":"Later."}})");
  auto second = Post(s, "/api/v1/agents/report", device, kReport);
  EXPECT_EQ(second->status, 202);
  EXPECT_EQ(second->body, "not json");
  // The 202 alone would not tell this ordinary answer from the scripted one before it; the queue
  // length of 1 shows that nothing was taken.
  EXPECT_EQ(Post(s, "/api/v1/agents/report", device, kReport)->status, 202) << "the queue holds only the scan answer";
  EXPECT_EQ(s.QueueLength(), 1u);
  EXPECT_EQ(Post(s, "/api/v1/agents/scan", device, "{}")->status, 418);
  EXPECT_EQ(s.QueueLength(), 0u);
}

TEST(StandinTest, SlowAnswerEndsWhenTheStandinStops) {
  auto s = std::make_unique<Standin>(TestSettings());
  // Ten minutes is far above the 60 second limit below, so a stop that sat out the pause would
  // fail the test.
  s->Queue({.status = 500, .delay = 10min});
  // The port is copied into the thread, since s is reset on the main thread while the request may
  // still be running.
  std::thread caller([port = s->Port()] {
    httplib::Client client("127.0.0.1", port);
    client.Post("/api/v1/agents/report", "{}", "application/json");
  });
  std::this_thread::sleep_for(100ms);  // most likely the request waits in its pause by now; either way
                                       // stopping must not wait for it
  const auto before = std::chrono::steady_clock::now();
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "stopping waits for no paused answer";
  // A thread must be joined before its object is destroyed, or the process is terminated.
  caller.join();
}

TEST(StandinTest, RecordsRequestsWithoutTokens) {
  Standin s(TestSettings());
  const std::string device = EnrolDevice(s);
  Post(s, "/api/v1/agents/report", device, kReport);
  Post(s, "/api/v1/agents/report", "", kReport);
  auto seen = s.Received();
  // Three entries: the enrolment made by EnrolDevice, the accepted report and the refused one.
  // Refused requests are recorded too.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].credential, "enrolment token");
  EXPECT_EQ(seen[1].credential, "device dev-1");
  EXPECT_EQ(seen[1].status, 202);
  EXPECT_EQ(seen[2].credential, "none");
  EXPECT_EQ(seen[2].status, 401);
  for (const Request& r : seen) {
    // The search runs over the whole JSON form of the request, so a token would be found in
    // whichever field it ended up.
    const std::string shown = EncodeCompact(ToJson(r));
    EXPECT_EQ(shown.find("MARK"), std::string::npos) << "a recorded request shows a token";
  }
  // One enrolment token and the device token given in exchange for it.
  EXPECT_EQ(s.IssuedTokens().size(), 2u);
}

TEST(StandinTest, AnswerFromJsonChecksItsFields) {
  auto good = AnswerFromJson(*ParseJson(R"({"path":"/x","status":429,"retry_after":"60","delay_ms":5})"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 429);
  EXPECT_EQ(good->retryAfter, "60");
  EXPECT_EQ(good->delay, 5ms);
  // One input for each rule: not an object, a status just below the lowest HTTP code of 100, a
  // status given as text, and a negative delay.
  for (const char* bad : {R"([])", R"({"status":99})", R"({"status":"500"})", R"({"delay_ms":-1})"}) {
    EXPECT_FALSE(AnswerFromJson(*ParseJson(bad))) << bad;
  }
}

// The program: address and token files, the control routes, and a clean stop on SIGTERM.
TEST(StandinProgramTest, WritesItsFilesServesControlRoutesAndStops) {
  // Declared before the program, so it is destroyed after it and the folder outlives the process
  // using it.
  halvorix::testing::TempDir dir;
  const std::string portFile = dir / "url";
  const std::string tokenFile = dir / "token.txt";
  e2e::Launch launch;
  launch.args = {"-port-file", portFile, "-token-file", tokenFile, "-workspace", "Lab"};
  e2e::AgentProcess program(HALVORIX_STANDIN_BINARY, launch, dir.Path());
  // The address file is the sign that the program is up. The wait is at most 1000 rounds of 10 ms,
  // about 10 seconds.
  for (int i = 0; i < 1000 && !halvorix::testing::Exists(portFile); ++i) std::this_thread::sleep_for(10ms);
  const std::string url = halvorix::testing::ReadAll(portFile);
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // stoi stops at the first character that is not a digit, so a line end after the port does no
  // harm.
  const int port = std::stoi(url.substr(std::string("http://127.0.0.1:").size()));
  EXPECT_EQ(halvorix::testing::ModeOf(tokenFile), 0600);
  std::string token = halvorix::testing::ReadAll(tokenFile);
  ASSERT_FALSE(token.empty());
  token.pop_back();  // the line feed

  httplib::Client client("127.0.0.1", port);
  auto queued = client.Post("/_standin/queue", R"([{"status":503,"retry_after":"7"}])", "application/json");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 200);
  EXPECT_EQ(client.Post("/_standin/queue", R"({"status":"x"})", "application/json")->status, 400);
  // The scripted 503 replaces the real enrolment and leaves the token unspent, which is why the
  // same token gets 201 next.
  auto busy = client.Post("/api/v1/agents/enrol", {{"Authorization", "Bearer " + token}}, kEnrolBody, "application/json");
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "7");
  auto enrolled = client.Post("/api/v1/agents/enrol", {{"Authorization", "Bearer " + token}}, kEnrolBody, "application/json");
  EXPECT_EQ(enrolled->status, 201);
  EXPECT_EQ(ParseJson(enrolled->body)->at("workspace").at("name"), "Lab");
  auto received = client.Get("/_standin/received");
  ASSERT_TRUE(received);
  auto list = ParseJson(received->body);
  ASSERT_TRUE(list);
  // Only the two enrolment calls are listed. Calls to the control routes are left out, and the
  // count printed at the stop agrees.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["status"], 201);
  EXPECT_EQ((*list)[1]["body"]["device"]["hostname"], "mac-1");
  EXPECT_EQ(received->body.find(token), std::string::npos);

  program.Signal(SIGTERM);
  e2e::Finished f = program.Wait(30s);
  // Exit code 0 means the program handled SIGTERM and ended by itself instead of being killed by
  // it.
  EXPECT_EQ(f.exitCode, 0) << f.err;
  EXPECT_NE(f.out.find("stopped after 2 requests"), std::string::npos) << f.out;
}

}  // namespace
}  // namespace halvorix::standin
