#include <fmt/format.h>

#include "agent/commands.h"
#include "agent/day_text.h"
#include "base/flags.h"
#include "base/quote.h"

namespace halvorix::agent {

namespace {

// Values hold the service's texts (device, last error): escaped, so that they stay on their row.
void row(std::ostream& out, std::string_view label, std::string_view value) {
  out << fmt::format("{:<13} {}\n", label, EscapeControls(value));
}

}  // namespace

int runStatus(const Args& args, std::ostream& out, std::ostream& err, const Env&) {
  FlagSet flags("status");
  std::string folder;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  auto c = store.Load();
  if (!c) {
    const bool interrupted = errors::Is(c.error(), config::ErrInterruptedEnrolment());
    row(out, "Enrolled", interrupted ? "no: the last enrolment was interrupted; run halvorix-agent enrol again" : "no");
    row(out, "Settings", store.Dir);
    out.flush();
    if (errors::Is(c.error(), config::ErrNotEnrolled())) return kExitNotSetUp;
    err << c.error().Text() << "\n";
    return kExitFailed;
  }
  row(out, "Enrolled", "yes, " + dayTimeText(c->EnrolledAt) + " UTC");
  row(out, "Server", c->Server);
  row(out, "Workspace", workspaceLabel(*c));
  row(out, "Device", c->DeviceID);
  row(out, "Reports", "every " + FormatDuration(interval(*c)));
  row(out, "Last sent", c->LastSentAt ? dayTimeText(*c->LastSentAt) + " UTC" : "never");
  if (!c->LastError.empty() && c->LastErrorAt) {
    row(out, "Last error", dayTimeText(*c->LastErrorAt) + " UTC: " + c->LastError);
  }
  row(out, "Token", store.HasToken() ? "stored (never shown)" : "missing: enrol again with -force");
  row(out, "Settings",
      store.Dir + " (" + (store.System ? "system-wide, administrators only" : "this user only") + ")");
  out.flush();
  return kExitOK;
}

}  // namespace halvorix::agent
