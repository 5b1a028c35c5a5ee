#include <fmt/format.h>

#include "agent/commands.h"
#include "base/flags.h"

namespace halvorix::agent {

int runSend(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  FlagSet flags("send");
  std::string folder;
  bool summary = false;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  flags.Bool(&summary, "summary", "also print a plain-English summary of what was sent");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  Enrolment e;
  if (const int code = loadEnrolment(folder, err, e); code != kExitOK) return code;

  auto [ctx, release] = signalContext(env.collectBudget + env.requestLimit);
  ScopedCancel released(release);
  report::DeviceReport report = collectWithinBudget(ctx, env);
  auto [request, cancelRequest] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel requestReleased(cancelRequest);
  if (auto sent = sendReport(request, e.store, e.config, e.token, report, env.clientOptions); !sent) {
    if (errors::Is(sent.error(), ErrNotRecorded())) {
      err << sent.error().Text() << "\n";
    } else {
      err << "Report not sent: " << sent.error().Text() << "\n";
    }
    return exitCodeFor(sent.error());
  }
  out << fmt::format("Report sent to {} ({} programs, {} problems).\n", workspaceLabel(e.config),
                     report.Software.size(), report.Problems.size());
  if (summary) writeSummary(out, report);
  out.flush();
  return kExitOK;
}

}  // namespace halvorix::agent
