#include <signal.h>

#include "agent/commands.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/signals.h"

namespace halvorix::agent {

int runCollect(const Args& args, std::ostream& out, std::ostream& err) {
  return runCollect(args, out, err, systemEnv());
}

int runCollect(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  FlagSet flags("collect");
  std::string output;
  bool compact = false;
  bool summary = false;
  flags.String(&output, "o", "write the JSON report to this file instead of standard output");
  flags.Bool(&compact, "compact", "print the JSON on one line");
  flags.Bool(&summary, "summary", "also print a plain-English summary on standard error");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  // An interrupt ends the probes early; the report is still printed. Interrupts stay handled
  // until the report is written, so that a second one cannot cut the output off halfway.
  auto [interruptible, stop_listening] = NotifyContext(Context::Background(), {SIGINT});
  const struct StopListening {
    CancelFunc stop;
    ~StopListening() { stop(); }
  } listening{stop_listening};
  auto [ctx, cancel] = WithTimeout(interruptible, std::chrono::minutes(5));
  const report::DeviceReport report = env.collect(ctx);
  cancel();

  const Json json = report::ToJson(report);
  const std::string text = compact ? EncodeCompact(json) + "\n" : EncodeIndented(json);

  if (!output.empty()) {
    // Written in place, never through a link, a FIFO or a second name of another file: run
    // as root, the report must not land where another user's plant points.
    if (auto written = WritePlainFile(output, text); !written) {
      err << "write report: " << written.error().Text() << "\n";
      return kExitFailed;
    }
  } else {
    out << text;
    out.flush();
    if (!out) return kExitFailed;
  }
  if (summary) writeSummary(err, report);
  return kExitOK;
}

}  // namespace halvorix::agent
