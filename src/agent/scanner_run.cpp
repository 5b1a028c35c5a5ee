#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agent/scanner_cmds.h"
#include "base/flags.h"
#include "base/fs.h"
#include "base/quote.h"
#include "build_config.h"
#include "config/store.h"
#include "scan/run.h"

namespace halvorix::agent {

namespace {

using namespace std::chrono_literals;

constexpr auto kScanLimit = 2700s;

// Applies change to what scanner.json holds now and saves it, so that a switch made while the
// scan ran is kept. A missing file stays missing and a damaged one is left alone.
Result<void> saveOwnFields(const config::Store& store, const std::function<void(config::Scanner&)>& change) {
  struct stat st;
  const std::string path = JoinPath(store.Dir, config::kScannerFile);
  if (::lstat(path.c_str(), &st) != 0) return Fail(errors::PathError("stat", path, errno));
  auto current = store.Scanner();
  if (!current) return Fail(current.error());
  change(*current);
  return store.SaveScanner(*current);
}

std::string scanDuration(const scan::Result& r) {
  return FormatDuration(std::chrono::round<std::chrono::seconds>(r.FinishedAt - r.StartedAt));
}

}  // namespace

Result<ScanOutcome> scanAndSend(const Context& ctx, const config::Store& store, config::Scanner& state,
                                const client::Client& client, const std::string& token,
                                const client::ScannerConfig& settings, const std::string& reason,
                                const std::function<Time()>& now, ScheduleMemory* memory) {
  const auto clock = [&] { return TruncateToSeconds(now ? now() : Now()); };
  const std::string host = scan::OSHostname();
  const Time started = clock();
  const bool request = reason == "requested";
  state.LastScanStartedAt = started;
  if (memory) {
    memory->startedAt = started;
    if (request) memory->requestHandled = state.LastRequestHandled;
  }
  (void)saveOwnFields(store, [&](config::Scanner& s) {
    s.LastScanStartedAt = started;
    if (request) s.LastRequestHandled = state.LastRequestHandled;
  });

  auto fail = [&](const Error& err) {
    state.LastScanError = err.Text();
    (void)saveOwnFields(store, [&](config::Scanner& s) { s.LastScanError = err.Text(); });
    return err;
  };

  scan::Options options;
  options.Hostname = host;
  options.Trigger = reason;
  options.Version = build::kAgentVersion;
  auto result = scan::Run(ctx, settings.Subnets, options);
  if (!result) return Fail(fail(result.error()));
  auto answer = client.SendScan(ctx, settings.ScanPath, token, scan::ToJson(*result));
  if (!answer) return Fail(fail(answer.error()));

  const Time sent = clock();
  const auto devices = static_cast<std::int64_t>(result->Devices.size());
  state.LastScanSentAt = sent;
  state.LastScanDevices = devices;
  state.LastScanError.clear();
  if (memory) memory->sentAt = sent;
  (void)saveOwnFields(store, [&](config::Scanner& s) {
    s.LastScanSentAt = sent;
    s.LastScanDevices = devices;
    s.LastScanError.clear();
  });
  return ScanOutcome{*answer, std::move(*result)};
}

int scannerRun(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  FlagSet flags("scanner run");
  std::string folder;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  Enrolment e;
  if (const int code = loadEnrolment(folder, err, e); code != kExitOK) return code;
  auto state = e.store.Scanner();
  if (!state) {
    err << state.error().Text() << "\n";
    return kExitFailed;
  }
  if (!state->Enabled) {
    err << "The network scanner is off on this machine. An administrator can switch it on with:\n"
           "  halvorix-agent scanner enable\n";
    return kExitFailed;
  }
  auto [ctx, release] = signalContext(kScanLimit);
  ScopedCancel released(release);
  auto api = client::New(e.config.Server, build::kAgentVersion, env.clientOptions);
  if (!api) {
    err << api.error().Text() << "\n";
    return kExitFailed;
  }
  auto settings = api->ScannerConfig(ctx, e.token);
  if (!settings) {
    err << "Could not read the scan settings from Halvorix: " << EscapeControls(settings.error().Text()) << "\n";
    return exitCodeFor(settings.error());
  }
  if (!settings->Enabled || settings->Subnets.empty()) {
    err << "No subnets are chosen for this machine in Halvorix yet: Admin > Device agents > this machine > Network "
           "scanner.\n";
    return kExitFailed;
  }
  out << fmt::format("Scanning {}...\n", subnetList(settings->Subnets));
  out.flush();
  auto outcome = scanAndSend(ctx, e.store, *state, *api, e.token, *settings, "manual", env.now);
  if (!outcome) {
    err << "Scan not sent: " << EscapeControls(outcome.error().Text()) << "\n";
    return exitCodeFor(outcome.error());
  }
  out << fmt::format("Found {} devices in {}. Sent to {}.\n", outcome->result->Devices.size(),
                     scanDuration(*outcome->result), workspaceLabel(e.config));
  if (outcome->answer.Missing > 0) {
    out << fmt::format(
        "{} computer{} do not have the agent yet. See them in Halvorix: Admin > Device agents > Network.\n",
        outcome->answer.Missing, outcome->answer.Missing == 1 ? "" : "s");
  }
  out.flush();
  return kExitOK;
}

int scannerTest(const Args& args, std::ostream& out, std::ostream& err, const Env&) {
  FlagSet flags("scanner test");
  multiFlag cidrs;
  std::string output;
  flags.List(&cidrs.values, "cidr", "a private subnet to scan, such as 192.168.1.0/24 (repeat for more)");
  flags.String(&output, "o", "write the JSON result to this file instead of standard output");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;
  if (cidrs.values.empty()) {
    err << "Give at least one subnet: halvorix-agent scanner test -cidr 192.168.1.0/24\n";
    return kExitUsage;
  }
  std::vector<scan::Subnet> subnets;
  for (const auto& c : cidrs.values) subnets.push_back({c, ""});

  auto [ctx, release] = signalContext(kScanLimit);
  ScopedCancel released(release);
  scan::Options options;
  options.Hostname = scan::OSHostname();
  options.Trigger = "manual";
  options.Version = build::kAgentVersion;
  err << fmt::format("Scanning {} (nothing is sent to Halvorix)...\n", subnetList(subnets));
  err.flush();
  auto result = scan::Run(ctx, subnets, options);
  if (!result) {
    err << result.error().Text() << "\n";
    return kExitUsage;
  }
  const std::string bytes = EncodeIndented(scan::ToJson(*result));
  if (!output.empty()) {
    if (auto written = WritePlainFile(output, bytes); !written) {
      err << written.error().Text() << "\n";
      return kExitFailed;
    }
  } else {
    out << bytes;
    out.flush();
    if (!out) return kExitFailed;
  }
  err << fmt::format("Found {} devices in {}.\n", result->Devices.size(), scanDuration(*result));
  return kExitOK;
}

}  // namespace halvorix::agent
