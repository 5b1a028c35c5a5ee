#include "agent/commands.h"
#include "base/json.h"
#include "build_config.h"
#include "client/client.h"

namespace halvorix::agent {

namespace {

// Applies the outcome fields of c to agent.json as it is now. Another command may have enrolled
// anew or forgotten the machine while the report was on its way; the outcome then belongs to an
// enrolment that no longer exists and is dropped rather than written over the new one.
Result<void> recordOutcome(const config::Store& store, const config::Config& c) {
  return store.UpdateIfEnrolled([&](config::Config& current) {
    if (current.Server != c.Server || current.DeviceID != c.DeviceID || current.TokenSHA256 != c.TokenSHA256) {
      return false;
    }
    current.LastSentAt = c.LastSentAt;
    current.LastError = c.LastError;
    current.LastErrorAt = c.LastErrorAt;
    current.ReportEverySeconds = c.ReportEverySeconds;
    return true;
  });
}

}  // namespace

const Error& ErrNotRecorded() {
  static const Error err = Error::Sentinel("report sent, but could not record it");
  return err;
}

Result<void> sendReport(const Context& ctx, const config::Store& store, config::Config& c, const std::string& token,
                        report::DeviceReport& report, const client::Options& options,
                        const std::function<Time()>& now) {
  addScannerState(store, report);
  const Json body = report::ToJson(report);
  auto api = client::New(c.Server, build::kAgentVersion, options);
  if (!api) return Fail(api.error());

  auto accepted = api->Report(ctx, c.ReportPath, token, body);
  const Time at = TruncateToSeconds(now ? now() : Now());
  if (!accepted) {
    c.LastError = accepted.error().Text();
    c.LastErrorAt = at;
    // The failure stays what it was (its retry hint and refusal included); a failed save of it
    // is said too, since the status file then still shows the last outcome saved.
    if (auto saved = recordOutcome(store, c); !saved) {
      return Fail(Error::Wrap(fmt::format("{} (not recorded: {})", accepted.error().Text(), saved.error().Text()),
                              accepted.error()));
    }
    return Fail(accepted.error());
  }
  c.LastSentAt = at;
  c.LastError.clear();
  c.LastErrorAt.reset();
  if (accepted->NextReportInSeconds > 0) c.ReportEverySeconds = accepted->NextReportInSeconds;
  if (auto saved = recordOutcome(store, c); !saved) {
    return Fail(Error::Wrap(fmt::format("{}: {}", ErrNotRecorded().Text(), saved.error().Text()), ErrNotRecorded()));
  }
  return {};
}

}  // namespace halvorix::agent
