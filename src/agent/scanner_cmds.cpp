#include "agent/scanner_cmds.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/quote.h"
#include "base/strings.h"
#include "build_config.h"

namespace halvorix::agent {

namespace {

using namespace std::chrono_literals;

// "5 Mar 2026 14:07" in the machine's local time zone.
std::string localDayTime(Time t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&secs, &local);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {} {} {:02}:{:02}", local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                     local.tm_min);
}

// Values hold the service's texts (subnets, labels, errors): escaped, so that they stay on their line.
void statusLine(std::ostream& out, const std::string& label, const std::string& value) {
  out << fmt::format("{:<16} {}\n", label, EscapeControls(value));
}

}  // namespace

std::string scannerUsage() {
  return "Usage: halvorix-agent scanner enable | disable | status | run | test\n"
         "\n"
         "The network scanner finds the devices on your office subnets and tells\n"
         "Halvorix which computers do not have the agent yet. It needs two keys:\n"
         "\n"
         "  enable    switch this machine's scanner on (administrator only). It scans\n"
         "            nothing until an administrator in Halvorix chooses the subnets:\n"
         "            Admin > Device agents > this machine > Network scanner.\n"
         "  disable   switch it off again (administrator only).\n"
         "  status    show whether it is on, Halvorix's settings and the last scan.\n"
         "  run       scan Halvorix's subnets now and send the result.\n"
         "  test -cidr 192.168.1.0/24 [-cidr ...] [-o file]\n"
         "            scan the given private subnets and print what was found. Sends\n"
         "            nothing to Halvorix.\n"
         "\n"
         "It only tries to connect to a few well-known ports and asks devices their\n"
         "names. It never logs in, guesses passwords or changes anything.\n";
}

int runScanner(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  if (args.empty()) {
    err << scannerUsage();
    return kExitUsage;
  }
  const std::string& word = args[0];
  const Args rest(args.begin() + 1, args.end());
  if (word == "-h" || word == "help" || word == "-help" || word == "--help") {
    out << scannerUsage();
    out.flush();
    return kExitOK;
  }
  if (word == "enable" || word == "on") return scannerSwitch(true, word, rest, out, err, env);
  if (word == "disable" || word == "off") return scannerSwitch(false, word, rest, out, err, env);
  if (word == "status") return scannerStatus(rest, out, err, env);
  if (word == "run") return scannerRun(rest, out, err, env);
  if (word == "test") return scannerTest(rest, out, err, env);
  err << fmt::format("unknown scanner command {}\n\n{}", Quote(word), scannerUsage());
  return kExitUsage;
}

std::string whoRan(const Env& env) {
  if (env.getenv) {
    if (auto sudo = env.getenv("SUDO_USER"); sudo && !sudo->empty()) return *sudo;
  }
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name) return "";
  return found->pw_name;
}

std::chrono::nanoseconds scanEvery(const client::ScannerConfig& settings) {
  if (settings.EveryHours <= 0) return 168h;
  return std::chrono::hours(std::clamp<std::int64_t>(settings.EveryHours, 24, 744));
}

std::string subnetList(const std::vector<scan::Subnet>& subnets) {
  std::string out;
  for (const auto& s : subnets) {
    if (!out.empty()) out += ", ";
    out += EscapeControls(s.CIDR);
  }
  return out;
}

std::string multiFlag::String() const {
  std::string out;
  for (const auto& v : values) {
    if (!out.empty()) out += ",";
    out += v;
  }
  return out;
}

int scannerSwitch(bool on, const std::string&, const Args& args, std::ostream& out, std::ostream& err,
                  const Env& env) {
  // "on" and "off" are short forms that keep the long form's flag set name.
  FlagSet flags(std::string("scanner ") + (on ? "enable" : "disable"));
  std::string folder;
  bool noReport = false;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  flags.Bool(&noReport, "no-report", "do not send a report to tell Halvorix straight away");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  if (folder.empty() && !store.System) {
    err << "Only an administrator can switch the network scanner " << (on ? "on" : "off")
        << ".\nRun it as administrator: sudo halvorix-agent scanner " << (on ? "enable" : "disable")
        << " (macOS, Linux), or from an administrator command prompt (Windows).\n";
    return kExitFailed;
  }
  // Whatever killed writers left goes before anything is read or written.
  (void)store.Tidy();
  auto state = store.Scanner();
  if (!state) {
    err << state.error().Text() << "\n";
    return kExitFailed;
  }
  state->Enabled = on;
  state->ChangedAt = TruncateToSeconds(env.now ? env.now() : Now());
  state->ChangedBy = whoRan(env);
  if (auto saved = store.SaveScanner(*state); !saved) {
    err << "could not save the scanner setting: " << saved.error().Text() << "\n";
    return kExitFailed;
  }
  auto enrolment = store.Load();
  if (on) {
    out << "The network scanner is on for this machine.\n"
           "It scans nothing until an administrator in Halvorix chooses the subnets:\n"
           "  Admin > Device agents > this machine > Network scanner.\n";
  } else {
    out << "The network scanner is off for this machine. It will not scan again.\n";
  }
  if (!enrolment) {
    out << "This machine is not enrolled yet: enrol it so Halvorix can see the scanner.\n";
    out.flush();
    return kExitOK;
  }
  out.flush();
  if (noReport) return kExitOK;
  auto pair = store.LoadEnrolment();
  if (!pair) return kExitOK;

  auto [ctx, release] = signalContext(env.collectBudget + env.requestLimit);
  ScopedCancel released(release);
  report::DeviceReport report = collectWithinBudget(ctx, env);
  addScannerState(store, report);
  auto [request, cancelRequest] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel requestReleased(cancelRequest);
  if (auto sent = sendReport(request, store, pair->config, pair->token, report, env.clientOptions); !sent) {
    err << "Halvorix will see the change with the next report: " << sent.error().Text() << "\n";
  } else {
    out << "Halvorix has been told.\n";
    out.flush();
  }
  return kExitOK;
}

int scannerStatus(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  FlagSet flags("scanner status");
  std::string folder;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  auto state = store.Scanner();
  if (!state) {
    err << state.error().Text() << "\n";
    return kExitFailed;
  }
  statusLine(out, "Scanner:", state->Enabled ? "on" : "off (an administrator can run: halvorix-agent scanner enable)");
  if (state->ChangedAt) {
    statusLine(out, "Switched:",
               localDayTime(*state->ChangedAt) + (state->ChangedBy.empty() ? "" : " by " + state->ChangedBy));
  }
  if (state->LastScanSentAt) {
    statusLine(out, "Last scan:", fmt::format("{}, {} devices", localDayTime(*state->LastScanSentAt), state->LastScanDevices));
  }
  if (!state->LastScanError.empty()) statusLine(out, "Last problem:", state->LastScanError);

  if (!store.Load()) {
    statusLine(out, "Halvorix:", "not enrolled");
    out.flush();
    return kExitOK;
  }
  auto enrolment = store.LoadEnrolment();
  if (!enrolment) {
    out.flush();
    return kExitOK;
  }
  auto [ctx, release] = signalContext(60s);
  ScopedCancel released(release);
  auto api = client::New(enrolment->config.Server, build::kAgentVersion, env.clientOptions);
  if (!api) {
    out.flush();
    err << api.error().Text() << "\n";
    return kExitFailed;
  }
  auto settings = api->ScannerConfig(ctx, enrolment->token);
  if (!settings) {
    statusLine(out, "Halvorix:", "could not read the settings: " + settings.error().Text());
  } else if (settings->Enabled && !settings->Subnets.empty()) {
    bool first = true;
    for (const auto& s : settings->Subnets) {
      statusLine(out, first ? "Subnets:" : "", std::string(TrimSpace(s.CIDR + "  " + s.Label)));
      first = false;
    }
    statusLine(out, "Every:", FormatDuration(scanEvery(*settings)));
  } else {
    statusLine(out, "Halvorix:", "no subnets chosen yet (Admin > Device agents > this machine)");
  }
  out.flush();
  return kExitOK;
}

}  // namespace halvorix::agent
