#include "agent/enrol.h"
#include "build_config.h"

namespace halvorix::agent {

bool refusedEnrolment(const Error& err) {
  const auto* api = errors::As<client::APIError>(err);
  return api != nullptr && api->Status < 500 && api->Status != 429;
}

Result<EnrolledMachine> enrolMachine(const Context& ctx, const config::Store& store, const client::Client& api,
                                     const std::string& token, const Env& env) {
  report::DeviceReport report = env.collect(ctx);
  const report::Device& d = report.Device;
  client::EnrolDevice device{d.Hostname, d.OSFamily, d.OSName, d.OSVersion, d.Model, d.SerialNumber,
                             build::kAgentVersion};
  auto enrolled = api.Enrol(ctx, token, device);
  if (!enrolled) return Fail(enrolled.error());

  config::Config c;
  c.Server = api.Server();
  c.DeviceID = enrolled->DeviceID;
  c.WorkspaceID = enrolled->Workspace.ID;
  c.WorkspaceName = enrolled->Workspace.Name;
  c.ReportPath = enrolled->ReportPath;
  c.ReportEverySeconds = enrolled->ReportEverySeconds;
  c.EnrolledAt = TruncateToSeconds(env.now());

  if (auto saved = store.SaveToken(enrolled->DeviceToken); !saved) {
    return Fail(errors::Wrapf(saved.error(), "enrolled, but could not save the device token: {}", saved.error()));
  }
  if (auto saved = store.Save(c); !saved) {
    return Fail(errors::Wrapf(saved.error(), "enrolled, but could not save the enrolment: {}", saved.error()));
  }
  return EnrolledMachine{std::move(c), std::move(enrolled->DeviceToken), std::move(report)};
}

}  // namespace halvorix::agent
