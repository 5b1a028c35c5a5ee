#include "e2e.h"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "base/json.h"
#include "build_config.h"

namespace halvorix::e2e {

namespace {

constexpr std::chrono::minutes kRunLimit{2};

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::string Program() { return HALVORIX_AGENT_BINARY; }

bool CanSwitchUser() { return ::geteuid() == 0; }

standin::Settings E2ETest::DefaultSettings() {
  standin::Settings s;
  s.enrolPrefix = build::kEnrolTokenPrefix;
  s.devicePrefix = build::kDeviceTokenPrefix;
  s.tokenMarker = kMarker;
  return s;
}

void E2ETest::SetUp() {
  std::filesystem::create_directories(Home());
  service_ = std::make_unique<standin::Standin>(DefaultSettings());
}

void E2ETest::TearDown() {
  // What the agent wrote: its enrolment folder (but the files that hold a token by design: the
  // side file keeps a new device token until device.token can be replaced), its logs and its
  // outputs. Files the test wrote itself hold tokens on purpose.
  ScreenFolder(Cfg(), {"device.token", "device.token.new", "enrol.ini"});
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && (name.ends_with(".log") || name.ends_with(".out") || name.ends_with(".err") ||
                                    name.ends_with(".json") || name.ends_with(".1"))) {
      Screen(entry.path().string(), halvorix::testing::ReadAll(entry.path().string()));
    }
  }
  for (const std::string& leak : leaks_) ADD_FAILURE() << "a token appeared in " << leak;
}

std::string E2ETest::Screen(const std::string& where, const std::string& text) {
  std::string masked = text;
  std::vector<std::string> secrets = service_ ? service_->IssuedTokens() : std::vector<std::string>{};
  secrets.push_back(kMarker);
  bool found = false;
  for (const std::string& secret : secrets) {
    if (masked.find(secret) == std::string::npos) continue;
    found = true;
    ReplaceAll(masked, secret, "<token>");
  }
  if (found) leaks_.push_back(where);
  return masked;
}

void E2ETest::ScreenFolder(const std::string& folder, const std::vector<std::string>& allowed) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
    Screen(it->path().string(), halvorix::testing::ReadAll(it->path().string()));
  }
}

Finished E2ETest::Run(const std::vector<std::string>& args, Launch launch) {
  auto process = Start(args, std::move(launch));
  return Done(*process, kRunLimit);
}

std::unique_ptr<AgentProcess> E2ETest::Start(const std::vector<std::string>& args, Launch launch) {
  launch.args = args;
  if (launch.home.empty() && !launch.noHome) launch.home = Home();
  return std::make_unique<AgentProcess>(Program(), launch, dir_.Path());
}

Finished E2ETest::Done(AgentProcess& process, std::chrono::milliseconds timeout) {
  Finished f = process.Wait(timeout);
  f.out = Screen("standard output", f.out);
  f.err = Screen("standard error", f.err);
  return f;
}

std::string E2ETest::TokenFile() {
  static int n = 0;
  const std::string path = Path(fmt::format("token{}.txt", n++));
  halvorix::testing::WriteAll(path, service_->IssueEnrolmentToken() + "\n");
  return path;
}

void E2ETest::QueueEnrolmentAnswer(const std::string& deviceId, const std::string& workspaceName) {
  Json answer = Json::object();
  answer["device_id"] = deviceId;
  answer["device_token"] = std::string(build::kDeviceTokenPrefix) + kMarker + "0123456789abcdef";
  answer["workspace"] = Json{{"id", 42}, {"name", workspaceName}};
  answer["report_path"] = "/api/v1/agents/report";
  answer["report_every_seconds"] = 14400;
  service_->Queue({.path = "/api/v1/agents/enrol", .status = 201, .body = EncodeCompact(answer)});
}

void E2ETest::Enrol() {
  Finished f = Run({"enrol", "-server", service_->URL(), "-token-file", TokenFile(), "-no-report", "-config-dir", Cfg()});
  ASSERT_EQ(f.exitCode, 0) << f.err;
}

std::vector<standin::Request> E2ETest::RequestsTo(const std::string& path) const {
  std::vector<standin::Request> out;
  for (standin::Request& r : service_->Received()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::string E2ETest::HostName() const {
  auto enrols = RequestsTo("/api/v1/agents/enrol");
  if (enrols.empty()) return "<none>";
  Json request = ParseJson(enrols.back().body).value_or(Json());
  if (!request.is_object() || !request.contains("device")) return "<none>";
  return request["device"].value("hostname", "<none>");
}

Json E2ETest::LastReport() const {
  auto reports = RequestsTo("/api/v1/agents/report");
  for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
    if (it->status != 202) continue;
    auto parsed = ParseJson(it->body);
    if (parsed) return *parsed;
  }
  return Json();
}

std::string E2ETest::SentLine(const Json& report) {
  const auto count = [&report](const char* key) -> std::size_t {
    return report.is_object() && report.contains(key) ? report[key].size() : 0;
  };
  return fmt::format("Report sent to \"Demo Office\" ({} programs, {} problems).\n", count("software"),
                     count("problems"));
}

}  // namespace halvorix::e2e
