#include "standin.h"

#include <unistd.h>

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace halvorix::standin {

namespace {

constexpr std::string_view kEnrolPath = "/api/v1/agents/enrol";
constexpr std::string_view kScannerPath = "/api/v1/agents/scanner";
constexpr std::string_view kScanPath = "/api/v1/agents/scan";

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (::getentropy(raw.data(), raw.size()) != 0) throw std::runtime_error("getentropy failed");
  std::string out;
  for (unsigned char b : raw) out += fmt::format("{:02x}", b);
  return out;
}

// The bearer token of a request, or nothing when the header is missing or of another kind.
std::optional<std::string> BearerOf(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!value.starts_with(kBearer)) return std::nullopt;
  return value.substr(kBearer.size());
}

void Send(httplib::Response& res, int status, const std::string& body, const std::string& type = "application/json") {
  res.status = status;
  if (!body.empty()) res.set_content(body, type.c_str());
}

// The device of an enrolment request, or the reason it is unusable.
std::string CheckEnrolBody(const std::string& body) {
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return "the request is not a JSON object";
  auto device = parsed->find("device");
  if (device == parsed->end() || !device->is_object()) return "the request has no device";
  for (const char* key : {"hostname", "os_family"}) {
    auto it = device->find(key);
    if (it == device->end() || !it->is_string() || it->get<std::string>().empty()) {
      return fmt::format("the device has no {}", key);
    }
  }
  return "";
}

std::string CheckReportBody(const std::string& body) {
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return "the report is not a JSON object";
  auto schema = parsed->find("schema");
  if (schema == parsed->end() || *schema != "halvorix.agent.device-report/v1") return "the report has an unknown schema";
  return "";
}

}  // namespace

std::string ErrorBody(const std::string& code, const std::string& message) {
  Json body = Json::object();
  body["error"] = Json{{"code", code}, {"message", message}};
  return EncodeCompact(body);
}

Result<Answer> AnswerFromJson(const Json& value) {
  if (!value.is_object()) return Fail(Error::New("an answer must be a JSON object"));
  Answer out;
  std::int64_t status = out.status;
  std::int64_t delay = 0;
  if (auto ok = ReadString(value, "path", out.path); !ok) return Fail(ok.error());
  if (auto ok = ReadInt(value, "status", status); !ok) return Fail(ok.error());
  if (auto ok = ReadString(value, "body", out.body); !ok) return Fail(ok.error());
  if (auto ok = ReadString(value, "content_type", out.contentType); !ok) return Fail(ok.error());
  if (auto ok = ReadString(value, "retry_after", out.retryAfter); !ok) return Fail(ok.error());
  if (auto ok = ReadInt(value, "delay_ms", delay); !ok) return Fail(ok.error());
  if (status < 100 || status > 599) return Fail(errors::Errorf("status {} is not an HTTP status", status));
  if (delay < 0) return Fail(Error::New("delay_ms must not be negative"));
  out.status = static_cast<int>(status);
  out.delay = std::chrono::milliseconds(delay);
  return out;
}

Json ToJson(const Request& r) {
  Json out = Json::object();
  out["at"] = FormatRFC3339(TruncateToMilliseconds(r.at));
  out["method"] = r.method;
  out["path"] = r.path;
  out["credential"] = r.credential;
  out["user_agent"] = r.userAgent;
  out["status"] = r.status;
  if (r.scripted) out["scripted"] = true;
  out["body_bytes"] = r.body.size();
  if (auto body = ParseJson(r.body); body && body->is_object()) {
    out["body"] = *body;
  } else if (!r.body.empty()) {
    out["body_text"] = r.body;
  }
  return out;
}

Standin::Standin(Settings settings, std::optional<TLSFiles> tls) : settings_(std::move(settings)) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str());
    if (!server_->is_valid()) throw std::runtime_error("the stand-in could not load its certificate");
    tls_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Every route is in place before the server's threads start: they read the table unlocked.
  Route();
  if (settings_.control) RouteControl();
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the stand-in could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: wait until the accept loop has begun.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Standin::~Standin() { Stop(); }

void Standin::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string Standin::URL() const {
  return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_);
}

std::string Standin::NewToken(const std::string& prefix) {
  std::string token = prefix + settings_.tokenMarker + RandomHex(12);
  issued_.push_back(token);
  return token;
}

std::string Standin::IssueEnrolmentToken() {
  std::lock_guard lock(mu_);
  std::string token = NewToken(settings_.enrolPrefix);
  enrolTokens_[token] = settings_.singleUseTokens ? 1 : -1;
  return token;
}

std::vector<std::string> Standin::IssuedTokens() const {
  std::lock_guard lock(mu_);
  return issued_;
}

void Standin::RevokeDevices() {
  std::lock_guard lock(mu_);
  for (auto& [token, device] : devices_) device.revoked = true;
}

void Standin::SetNextReportIn(std::int64_t seconds) {
  std::lock_guard lock(mu_);
  settings_.nextReportInSeconds = seconds;
}

void Standin::Queue(Answer answer) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(answer));
}

std::size_t Standin::QueueLength() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

std::vector<Request> Standin::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Request> Standin::TakeReceived() {
  std::lock_guard lock(mu_);
  return std::exchange(received_, {});
}

bool Standin::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void Standin::Pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  const std::uint64_t releases = releases_;
  changed_.wait_for(lock, d, [&] { return stopping_ || releases_ != releases; });
}

void Standin::Release() {
  {
    std::lock_guard lock(mu_);
    ++releases_;
  }
  changed_.notify_all();
}

std::optional<Answer> Standin::TakeScripted(const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->path.empty() || it->path == path) {
      Answer answer = std::move(*it);
      queue_.erase(it);
      return answer;
    }
  }
  return std::nullopt;
}

void Standin::Route() {
  // Every request but the control routes goes through Handle, whatever its method or path. (A
  // pre-routing handler would not do: it runs before the body is read.)
  const std::string pattern = "(?!/_standin/).*";
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res, req.path); };
  server_->Get(pattern, handle);
  server_->Post(pattern, handle);
  server_->Put(pattern, handle);
  server_->Patch(pattern, handle);
  server_->Delete(pattern, handle);
}

void Standin::Handle(const httplib::Request& req, httplib::Response& res, const std::string& path) {
  Request seen;
  seen.at = Now();
  seen.method = req.method;
  seen.path = path;
  seen.userAgent = req.get_header_value("User-Agent");
  seen.contentType = req.get_header_value("Content-Type");
  seen.body = req.body;
  seen.credential = Credential(BearerOf(req));
  if (std::optional<Answer> scripted = TakeScripted(path)) {
    if (scripted->delay.count() > 0) Pause(scripted->delay);
    if (!scripted->retryAfter.empty()) res.set_header("Retry-After", scripted->retryAfter);
    Send(res, scripted->status, scripted->body, scripted->contentType);
    seen.scripted = true;
  } else {
    Serve(req, res, path);
  }
  seen.status = res.status;
  if (settings_.onRequest) settings_.onRequest(seen);
  {
    std::lock_guard lock(mu_);
    received_.push_back(std::move(seen));
  }
  changed_.notify_all();
}

std::string Standin::Credential(const std::optional<std::string>& token) const {
  if (!token) return "none";
  std::lock_guard lock(mu_);
  if (enrolTokens_.contains(*token)) return "enrolment token";
  if (auto device = devices_.find(*token); device != devices_.end()) return "device " + device->second.id;
  return "unknown token";
}

// The service's own behaviour: checks the credential and the body, then answers as the real
// service would.
int Standin::Serve(const httplib::Request& req, httplib::Response& res, const std::string& path) {
  const std::optional<std::string> token = BearerOf(req);
  std::lock_guard lock(mu_);
  const auto device = token ? devices_.find(*token) : devices_.end();
  const auto enrolment = token ? enrolTokens_.find(*token) : enrolTokens_.end();
  const auto refuse = [&res](int status, const std::string& code, const std::string& message) {
    Send(res, status, ErrorBody(code, message));
    return status;
  };

  if (path == kEnrolPath) {
    if (req.method != "POST") return refuse(405, "method_not_allowed", "Use POST.");
    if (enrolment == enrolTokens_.end()) {
      return refuse(401, "invalid_token", "This enrolment token is not valid. Make a new one under Admin > Device agents.");
    }
    if (enrolment->second == 0) {
      return refuse(401, "token_used", "This enrolment token has already been used.");
    }
    if (std::string problem = CheckEnrolBody(req.body); !problem.empty()) return refuse(400, "bad_request", problem);
    if (enrolment->second > 0) --enrolment->second;
    const std::string id = fmt::format("dev-{}", nextDevice_++);
    const std::string deviceToken = NewToken(settings_.devicePrefix);
    devices_[deviceToken] = Device{id, false};
    Json answer = Json::object();
    answer["device_id"] = id;
    answer["device_token"] = deviceToken;
    answer["workspace"] = Json{{"id", settings_.workspaceID}, {"name", settings_.workspaceName}};
    answer["report_path"] = settings_.reportPath;
    answer["report_every_seconds"] = settings_.reportEverySeconds;
    Send(res, 201, EncodeCompact(answer));
    return 201;
  }

  const bool api = path == settings_.reportPath || path == kScannerPath || path == kScanPath;
  if (!api) return refuse(404, "not_found", "No such API path.");
  if (device == devices_.end() || device->second.revoked) {
    return refuse(401, "invalid_token", "This device is not enrolled in the workspace.");
  }

  if (path == settings_.reportPath) {
    if (req.method != "POST") return refuse(405, "method_not_allowed", "Use POST.");
    if (std::string problem = CheckReportBody(req.body); !problem.empty()) return refuse(400, "bad_request", problem);
    Json answer = Json::object();
    answer["accepted"] = true;
    answer["device_id"] = device->second.id;
    if (settings_.nextReportInSeconds > 0) answer["next_report_in_seconds"] = settings_.nextReportInSeconds;
    Send(res, 202, EncodeCompact(answer));
    return 202;
  }
  if (path == kScannerPath) {
    if (req.method != "GET") return refuse(405, "method_not_allowed", "Use GET.");
    Json answer = Json::object();
    answer["enabled"] = false;
    answer["subnets"] = Json::array();
    answer["every_hours"] = 24;
    answer["scan_requested_at"] = nullptr;
    answer["scan_path"] = std::string(kScanPath);
    Send(res, 200, EncodeCompact(answer));
    return 200;
  }
  // The scan path.
  if (req.method != "POST") return refuse(405, "method_not_allowed", "Use POST.");
  auto scan = ParseJson(req.body);
  if (!scan || !scan->is_object()) return refuse(400, "bad_request", "the scan is not a JSON object");
  std::size_t devices = 0;
  if (auto list = scan->find("devices"); list != scan->end() && list->is_array()) devices = list->size();
  Json answer = Json::object();
  answer["accepted"] = true;
  answer["scan_id"] = nextScan_++;
  answer["devices"] = devices;
  answer["computers_without_agent"] = 0;
  Send(res, 202, EncodeCompact(answer));
  return 202;
}

void Standin::RouteControl() {
  // GET /_standin/received: what the stand-in received (never a token).
  server_->Get("/_standin/received", [this](const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const Request& r : Received()) list.push_back(ToJson(r));
    Send(res, 200, EncodeIndented(list));
  });
  // POST /_standin/queue: one answer or a list of answers for the queue.
  server_->Post("/_standin/queue", [this](const httplib::Request& req, httplib::Response& res) {
    auto parsed = ParseJson(req.body);
    if (!parsed) return Send(res, 400, ErrorBody("bad_request", parsed.error().Text()));
    JsonDoc list = parsed->is_array() ? *parsed : JsonDoc::array({*parsed});
    std::vector<Answer> answers;
    for (const JsonDoc& item : list) {
      auto answer = AnswerFromJson(item);
      if (!answer) return Send(res, 400, ErrorBody("bad_request", answer.error().Text()));
      answers.push_back(std::move(*answer));
    }
    for (Answer& answer : answers) Queue(std::move(answer));
    Send(res, 200, EncodeCompact(Json{{"queued", answers.size()}}));
  });
  // POST /_standin/revoke: refuse every device token issued so far.
  server_->Post("/_standin/revoke", [this](const httplib::Request&, httplib::Response& res) {
    RevokeDevices();
    Send(res, 200, "{}");
  });
}

}  // namespace halvorix::standin
