// Test helpers for the commands: a stand-in service with queued answers, a fixed device report,
// and an Env that uses both and reads the prompt from a string.
#pragma once

#include <deque>
#include <mutex>
#include <sstream>
#include <string>

#include "agent/commands.h"
#include "base/testing/temp_dir.h"
#include "client/test_server.h"

namespace halvorix::agent::testing {

inline constexpr const char* kEnrolToken = "hxe1_enrol-secret-4242";
inline constexpr const char* kDeviceToken = "hxd1_device-secret-4242";

struct Answer {
  int status = 202;
  std::string body;
  std::string retryAfter;
};

// The service's two calls of the agent, answering from queues (a default answer once a queue is
// empty).
class FakeService {
 public:
  FakeService() {
    server_.Routes()->Post("/api/v1/agents/enrol", [this](const httplib::Request&, httplib::Response& res) {
      answer(enrolAnswers_, enrolDefault_, res);
    });
    server_.Routes()->Post("/api/v1/agents/report", [this](const httplib::Request&, httplib::Response& res) {
      answer(reportAnswers_, reportDefault_, res);
    });
  }
  std::string URL() const { return server_.URL(); }
  void QueueEnrol(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    enrolAnswers_.push_back(std::move(a));
  }
  void QueueReport(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    reportAnswers_.push_back(std::move(a));
  }
  std::vector<client::testing::SeenRequest> Requests() const { return server_.Requests(); }
  std::size_t Count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.Requests()) n += r.path == path;
    return n;
  }

  static Answer Enrolled(std::int64_t every = 0) {
    return {201,
            std::string(R"({"device_id":"dev-7","device_token":")") + kDeviceToken +
                R"(","workspace":{"id":3,"name":"Acme"},"report_path":"/api/v1/agents/report",)" +
                R"("report_every_seconds":)" + std::to_string(every) + "}",
            ""};
  }

 private:
  void answer(std::deque<Answer>& queue, const Answer& fallback, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue.empty()) {
        a = fallback;
      } else {
        a = queue.front();
        queue.pop_front();
      }
    }
    if (!a.retryAfter.empty()) res.set_header("Retry-After", a.retryAfter);
    client::testing::Reply(res, a.status, a.body);
  }

  std::mutex mu_;
  std::deque<Answer> enrolAnswers_, reportAnswers_;
  Answer enrolDefault_ = Enrolled();
  Answer reportDefault_{202, R"({"accepted":true,"device_id":"dev-7"})", ""};
  client::testing::TestServer server_;
};

// A small report as the collector would give it.
inline report::DeviceReport SampleReport() {
  report::DeviceReport r;
  r.Schema = report::kSchema;
  r.AgentVersion = "0.6.0";
  r.CollectedAt = TruncateToSeconds(Now());
  r.DurationMS = 1234;
  r.Device.Hostname = "mac-17";
  r.Device.OSFamily = "macos";
  r.Device.OSName = "macOS";
  r.Device.OSVersion = "14.5";
  r.Software = {{"Safari", "17.5", "", "com.apple.Safari", "", "system"}, {"Notes", "4", "", "", "", "system"}};
  r.Problems = {{"firewall", "socketfilterfw: not found"}};
  return r;
}

// An Env with the sample report, the given prompt input, an empty environment and no users.
inline Env TestEnv(std::istream* in) {
  Env env = systemEnv();
  env.collect = [](const Context&) { return SampleReport(); };
  env.in = in;
  env.getenv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  env.lookupUser = [](const std::string&) -> std::optional<UserEntry> { return std::nullopt; };
  return env;
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the command line through the dispatcher with env.
inline Outcome RunWith(const Env& env, const Args& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err, env);
  return {code, out.str(), err.str()};
}

// Writes an enrolment for server into folder: agent.json and device.token.
inline void WriteEnrolment(const std::string& folder, const std::string& server, std::int64_t every = 0) {
  auto store = config::Open(folder);
  config::Config c;
  c.Server = server;
  c.DeviceID = "dev-7";
  c.WorkspaceID = 3;
  c.WorkspaceName = "Acme";
  c.ReportPath = "/api/v1/agents/report";
  c.ReportEverySeconds = every;
  c.EnrolledAt = TruncateToSeconds(Now());
  (void)store->Save(c);
  (void)store->SaveToken(kDeviceToken);
}

}  // namespace halvorix::agent::testing
