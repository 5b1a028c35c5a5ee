#include "agent/commands.h"
#include "agent/enrol.h"
#include "build_config.h"

namespace halvorix::agent {

bool refusedEnrolment(const Error& err) {
  const auto* api = errors::As<client::APIError>(err);
  return api != nullptr && api->Status < 500 && api->Status != 429;
}

bool serviceRefusedEnrolment(const Error& err) {
  const auto* api = errors::As<client::APIError>(err);
  // 408 and 429 say "not now", whoever sends them.
  return api != nullptr && api->FromService && api->Status >= 400 && api->Status < 500 && api->Status != 408 &&
         api->Status != 429;
}

Result<EnrolledMachine> requestEnrolment(const Context& ctx, const client::Client& api, const std::string& token,
                                         const Env& env) {
  report::DeviceReport report = collectWithinBudget(ctx, env);
  const report::Device& d = report.Device;
  client::EnrolDevice device{d.Hostname, d.OSFamily, d.OSName, d.OSVersion, d.Model, d.SerialNumber,
                             build::kAgentVersion};
  auto [request, cancel] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel released(cancel);
  auto enrolled = api.Enrol(request, token, device);
  if (!enrolled) return Fail(enrolled.error());

  config::Config c;
  c.Server = api.Server();
  c.DeviceID = enrolled->DeviceID;
  c.WorkspaceID = enrolled->Workspace.ID;
  c.WorkspaceName = enrolled->Workspace.Name;
  c.ReportPath = enrolled->ReportPath;
  c.ReportEverySeconds = enrolled->ReportEverySeconds;
  c.EnrolledAt = TruncateToSeconds(env.now());
  c.TokenSHA256 = config::TokenFingerprint(enrolled->DeviceToken);
  return EnrolledMachine{std::move(c), std::move(enrolled->DeviceToken), std::move(report)};
}

Result<void> saveEnrolment(const config::Store& store, const EnrolledMachine& enrolled) {
  if (auto saved = store.SaveEnrolment(enrolled.config, enrolled.deviceToken); !saved) {
    return Fail(errors::Wrapf(saved.error(), "enrolled, but {}", saved.error()));
  }
  return {};
}

Result<EnrolledMachine> enrolMachine(const Context& ctx, const config::Store& store, const client::Client& api,
                                     const std::string& token, const Env& env) {
  auto enrolled = requestEnrolment(ctx, api, token, env);
  if (!enrolled) return Fail(enrolled.error());
  if (auto saved = saveEnrolment(store, *enrolled); !saved) return Fail(saved.error());
  return enrolled;
}

}  // namespace halvorix::agent
