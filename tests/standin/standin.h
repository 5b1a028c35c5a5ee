// A stand-in for the Halvorix service on 127.0.0.1: it issues enrolment tokens, speaks the agent
// API (enrol, report, scanner settings, scan) with bearer-token checks, records every request it
// receives, and plays back scripted misbehaviour (refusals, retry hints, slow or malformed
// answers) from a queue. Tests link it in-process; halvorix-standin wraps it as a program.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/times.h"

namespace halvorix::standin {

// One scripted answer, used once, for the first request that matches it.
struct Answer {
  std::string path{};  // only a request to this path; empty: any API request
  int status = 500;
  std::string body{};  // sent as it is; empty: no body
  std::string contentType = "application/json";
  std::string retryAfter{};  // the Retry-After header, when not empty
  // Waited before answering; ends early when the stand-in stops or Release is called.
  std::chrono::milliseconds delay{0};
};

// {"path":..,"status":..,"body":..,"content_type":..,"retry_after":..,"delay_ms":..}; every key
// is optional.
Result<Answer> AnswerFromJson(const Json& value);

// The error body the service sends with a refusal.
std::string ErrorBody(const std::string& code, const std::string& message);

// What the stand-in saw of one request. The bearer token itself is never kept: only what it was.
struct Request {
  Time at{};
  std::string method;
  std::string path;
  std::string credential;  // "none", "enrolment token", "device dev-N", "unknown token"
  std::string userAgent;
  std::string contentType;
  std::string body;
  int status = 0;         // what the stand-in answered
  bool scripted = false;  // the answer came from the queue
};

Json ToJson(const Request& request);

struct Settings {
  std::string enrolPrefix;   // the build's enrolment-token prefix
  std::string devicePrefix;  // the build's device-token prefix
  // A recognisable piece of every token issued, so that a leak can be searched for.
  std::string tokenMarker = "SECRET";
  std::int64_t workspaceID = 42;
  std::string workspaceName = "Demo Office";
  std::string reportPath = "/api/v1/agents/report";
  std::int64_t reportEverySeconds = 14400;
  std::int64_t nextReportInSeconds = 0;  // 0: the report answer carries no new interval
  bool singleUseTokens = true;           // an enrolment token enrols one device
  // Serves the control endpoints under /_standin/ as well (for the program; tests call the
  // methods directly).
  bool control = false;
  // Called after each answer (from the server's threads; never given a token).
  std::function<void(const Request&)> onRequest{};
};

// PEM texts of the certificate (with its chain) and key of an HTTPS stand-in.
struct TLSFiles {
  std::string certFile;
  std::string keyFile;
};

class Standin {
 public:
  // Listens on 127.0.0.1 at a port the system picks; HTTPS when tls is given.
  explicit Standin(Settings settings, std::optional<TLSFiles> tls = std::nullopt);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string URL() const;

  // A fresh enrolment token: the prefix, the marker and 24 random hex digits.
  std::string IssueEnrolmentToken();
  // Every token issued so far, enrolment and device tokens alike.
  std::vector<std::string> IssuedTokens() const;
  // From now on every device token issued so far is refused with 401.
  void RevokeDevices();
  void SetNextReportIn(std::int64_t seconds);

  void Queue(Answer answer);
  std::size_t QueueLength() const;
  // Ends the delay of every scripted answer that is being held back now.
  void Release();

  std::vector<Request> Received() const;
  // The records received so far, which the stand-in then forgets (a long run keeps its memory flat).
  std::vector<Request> TakeReceived();
  // Waits until at least count requests were answered; false when timeout passed first.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  void Stop();

 private:
  struct Device {
    std::string id;
    bool revoked = false;
  };

  void Route();
  void RouteControl();
  void Handle(const httplib::Request& req, httplib::Response& res, const std::string& path);
  int Serve(const httplib::Request& req, httplib::Response& res, const std::string& path);
  // What a bearer token is, in words that never show it.
  std::string Credential(const std::optional<std::string>& token) const;
  std::optional<Answer> TakeScripted(const std::string& path);
  std::string NewToken(const std::string& prefix);
  // Sleeps for d unless Stop comes first.
  void Pause(std::chrono::milliseconds d);

  Settings settings_;
  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::uint64_t releases_ = 0;
  std::map<std::string, int> enrolTokens_;  // token -> uses left (negative: unlimited)
  std::map<std::string, Device> devices_;   // device token -> device
  std::vector<std::string> issued_;
  std::deque<Answer> queue_;
  std::vector<Request> received_;
  std::int64_t nextDevice_ = 1;
  std::int64_t nextScan_ = 1;
};

}  // namespace halvorix::standin
