#include "agent/service_cmd.h"

#include <fmt/format.h>

#include "config/store.h"
#include "service/executable.h"

namespace halvorix::agent {

namespace {

constexpr std::string_view kUsage =
    "Usage: halvorix-agent service install | uninstall | start | stop | status\n"
    "  install    copy the agent to a folder only administrators can change, and\n"
    "             run it in the background from there: a LaunchDaemon on macOS\n"
    "             (needs sudo), a Windows service (needs an elevated prompt).\n"
    "             Running it again upgrades the installed agent.\n"
    "  uninstall  stop and remove the service and the installed agent (the\n"
    "             enrolment stays; halvorix-agent forget removes it)\n"
    "  start, stop, status\n";

int failed(std::ostream& err, const Error& error) {
  err << error.Text() << '\n';
  return errors::Is(error, service::ErrNotInstalled()) ? kExitNotSetUp : kExitFailed;
}

int install(std::ostream& out, std::ostream& err, const ServiceSetup& setup) {
  auto source = setup.executable();
  if (!source) return failed(err, source.error());
  if (auto installed = service::Install(setup.sys, *source); !installed) return failed(err, installed.error());
  const service::Info info = service::Query(setup.sys);
  out << fmt::format("Installed and started {} ({}).\nIt reports every 4 hours. Log: {}\n", service::kDisplayName,
                     info.Program, info.Log);
  if (auto store = config::Open(setup.configDir)) {
    if (auto loaded = store->Load(); !loaded && errors::Is(loaded.error(), config::ErrNotEnrolled())) {
      out << "This machine is not enrolled yet. Enrol it (as administrator) and the service starts reporting "
             "within 5 minutes.\n";
    }
  }
  return kExitOK;
}

int status(std::ostream& out, const ServiceSetup& setup) {
  const service::Info info = service::Query(setup.sys);
  if (!info.Installed) {
    out << fmt::format("{:<10} {}\n", "Service", "not installed");
    return kExitNotSetUp;
  }
  std::string state = fmt::format("{}: {}", service::kDisplayName, info.State);
  if (info.PID > 0) state += fmt::format(" (pid {})", info.PID);
  out << fmt::format("{:<10} {}\n", "Service", state);
  out << fmt::format("{:<10} {}\n", "Program", info.Program);
  out << fmt::format("{:<10} {}\n", "Log", info.Log);
  return info.Running ? kExitOK : kExitFailed;
}

}  // namespace

int runServiceWith(const Args& args, std::ostream& out, std::ostream& err, ServiceSetup setup) {
  const std::string word = args.empty() ? "" : args[0];
  setup.sys.out = &out;
  int code = kExitOK;
  if (word == "install") {
    code = install(out, err, setup);
  } else if (word == "status") {
    code = status(out, setup);
  } else if (word == "uninstall" || word == "start" || word == "stop") {
    const auto& sys = setup.sys;
    const Result<void> done = word == "uninstall" ? service::Uninstall(sys)
                              : word == "start"   ? service::Start(sys)
                                                  : service::Stop(sys);
    if (!done) {
      code = failed(err, done.error());
    } else if (word == "uninstall") {
      out << fmt::format("Removed {}. This machine's enrolment is still here: halvorix-agent forget removes it.\n",
                         service::kDisplayName);
    } else if (word == "start") {
      out << fmt::format("Started {}.\n", service::kDisplayName);
    } else {
      out << fmt::format("Stopped {}. It starts again at the next boot; uninstall to remove it.\n",
                         service::kDisplayName);
    }
  } else {
    err << kUsage;
    code = kExitUsage;
  }
  out.flush();
  return code;
}

int runService(const Args& args, std::ostream& out, std::ostream& err, const Env&) {
  ServiceSetup setup;
  setup.executable = service::executablePath;
  return runServiceWith(args, out, err, std::move(setup));
}

}  // namespace halvorix::agent
