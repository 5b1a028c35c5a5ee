#include <fmt/format.h>

#include "agent/commands.h"
#include "agent/enrol.h"
#include "agent/token_input.h"
#include "base/flags.h"
#include "base/strings.h"
#include "build_config.h"

namespace halvorix::agent {

namespace {

// A token typed, passed or pasted: it must be one line and begin with the prefix.
Result<std::string> checkedToken(std::string token) {
  if (auto ok = checkTokenCharacters(token); !ok) return Fail(ok.error());
  if (!token.starts_with(build::kEnrolTokenPrefix)) {
    return Fail(errors::Errorf("that is not an enrolment token: it should start with {}", build::kEnrolTokenPrefix));
  }
  return token;
}

}  // namespace

Result<std::string> enrolmentToken(const std::string& tokenFlag, const std::string& tokenFile, std::ostream& prompt,
                                   const Env& env) {
  // Taken out of the environment whichever source wins, before any tool is started: children
  // inherit the environment.
  const std::optional<std::string> variable = env.getenv("HALVORIX_ENROL_TOKEN");
  if (variable && env.unsetenv) env.unsetenv("HALVORIX_ENROL_TOKEN");
  if (auto given = TrimSpace(tokenFlag); !given.empty()) return checkedToken(std::string(given));
  if (!tokenFile.empty()) return readTokenFile(tokenFile);
  if (variable) {
    if (auto given = TrimSpace(*variable); !given.empty()) return checkedToken(std::string(given));
  }
  auto asked = askForToken(prompt, env);
  if (!asked) return Fail(asked.error());
  return checkedToken(std::move(*asked));
}

int runEnrol(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  FlagSet flags("enrol");
  std::string server = build::kDefaultServer, tokenFlag, tokenFile, folder;
  bool force = false, noReport = false;
  flags.String(&server, "server", "the Halvorix address");
  flags.String(&tokenFlag, "token",
               fmt::format("the enrolment token ({}...). Safer: -token-file, the HALVORIX_ENROL_TOKEN variable, or "
                           "point it at the file when asked",
                           build::kEnrolTokenPrefix));
  flags.String(&tokenFile, "token-file", "read the enrolment token from this file");
  flags.Bool(&force, "force", "enrol again even if this machine is already enrolled");
  flags.Bool(&noReport, "no-report", "do not send the first report straight away");
  flags.String(&folder, "config-dir", "where to keep the enrolment (default: a system folder when run as administrator)");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  // Whatever killed writers left goes before anything is read or written.
  (void)store.Tidy();
  if (auto existing = store.Load(); existing && !force) {
    err << fmt::format("This machine is already enrolled in {} at {} (device {}).\nUse -force to enrol it again.\n",
                       workspaceLabel(*existing), existing->Server, existing->DeviceID);
    return kExitFailed;
  }
  auto api = client::New(server, build::kAgentVersion, env.clientOptions);
  if (!api) {
    err << api.error().Text() << "\n";
    return kExitUsage;
  }
  auto token = enrolmentToken(tokenFlag, tokenFile, err, env);
  if (!token) {
    err << token.error().Text() << "\n";
    return kExitUsage;
  }

  // Collecting, enrolling and the first report each have a time limit of their own.
  auto [ctx, release] = signalContext(env.collectBudget + 2 * env.requestLimit);
  ScopedCancel released(release);
  auto enrolled = enrolMachine(ctx, store, *api, *token, env);
  if (!enrolled) {
    err << "Could not enrol: " << enrolled.error().Text() << "\n";
    return refusedEnrolment(enrolled.error()) ? kExitFailed : exitCodeFor(enrolled.error());
  }
  (void)store.ClearPending();
  out << fmt::format("Enrolled {} in {} (device {}).\nSettings are in {}.\n", enrolled->report.Device.Hostname,
                     workspaceLabel(enrolled->config), enrolled->config.DeviceID, store.Dir);
  out.flush();
  if (noReport) return kExitOK;

  auto [request, cancelRequest] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel requestReleased(cancelRequest);
  if (auto sent = sendReport(request, store, enrolled->config, enrolled->deviceToken, enrolled->report,
                             env.clientOptions);
      !sent) {
    if (errors::Is(sent.error(), ErrNotRecorded())) {
      err << sent.error().Text() << "\n";
    } else {
      err << "Enrolled, but the first report was not accepted: " << sent.error().Text() << "\n";
    }
    return exitCodeFor(sent.error());
  }
  out << "First report sent.\n";
  out.flush();
  return kExitOK;
}

}  // namespace halvorix::agent
