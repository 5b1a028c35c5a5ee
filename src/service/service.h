// The agent as a macOS background service: the launch daemon that runs `run`, and the launch
// agent that starts the menu-bar app in each person's login. Everything talks to launchd through
// one `launch` function and finds its files through one table of paths, so that tests can put a
// launchd model and a temporary folder in their place.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace halvorix::service {

inline constexpr std::string_view kLabel = "com.halvorix.agent";
inline constexpr std::string_view kTarget = "system/com.halvorix.agent";
inline constexpr std::string_view kDisplayName = "Halvorix Agent";
inline constexpr std::string_view kTrayLabel = "com.halvorix.agent.tray";
inline constexpr std::string_view kLaunchctl = "/bin/launchctl";
inline constexpr std::string_view kStat = "/usr/bin/stat";
inline constexpr std::string_view kConsole = "/dev/console";
// Each launchctl call is cut off after this long.
inline constexpr std::chrono::seconds kLaunchTimeout{30};
// The console-owner query gets as long: it must never hold up an install.
inline constexpr std::chrono::seconds kStatTimeout{30};

// Where everything lives. Every path starts with the root the table was made for ("" on a Mac).
struct Paths {
  std::string parentDir;    // /Library/Halvorix
  std::string installDir;   // /Library/Halvorix/Agent
  std::string program;      // the installed halvorix-agent
  std::string daemonPlist;  // /Library/LaunchDaemons/com.halvorix.agent.plist
  std::string logDir;       // /Library/Logs/Halvorix
  std::string log;          // the service log
  std::string stderrLog;    // launchd's standard-error file
  std::string trayApp;      // the menu-bar app bundle
  std::string trayProgram;  // its program
  std::string agentPlist;   // /Library/LaunchAgents/com.halvorix.agent.tray.plist
};

// The table under root: "" for the machine's own paths.
Paths pathsUnder(std::string_view root);

// One launchctl call: its combined output and, on failure, "launchctl ARGS: REASON: OUTPUT".
struct Launched {
  std::string output;
  Error error;
  int exitCode = -1;  // the tool's own exit status; -1 when it did not exit by itself
};

// Runs /bin/launchctl with args (no shell), both output streams together, for at most 30 s.
Launched launch(const std::vector<std::string>& args);

// Whether a failed launchctl call is launchd saying that it does not know the service.
bool unknownService(const Launched& result);

// The seams of the installer: the machine's own by default.
struct System {
  Paths paths = pathsUnder("");
  std::function<Launched(const std::vector<std::string>&)> launch = service::launch;
  // Runs a tool other than launchctl (the console-owner query).
  std::function<ProcessOutcome(const Context&, const std::string&, const std::vector<std::string>&)> run =
      [](const Context& ctx, const std::string& path, const std::vector<std::string>& args) {
        return RunProcess(ctx, path, args, OutputMode::kSeparate);
      };
  std::function<uid_t()> euid = [] { return ::geteuid(); };
  // Who must own the install and log folders and the menu-bar app: root on a real machine.
  uid_t owner = 0;
  // The waits between bootstrap attempts and between polls.
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Where the menu-bar step writes its line (standard output of the command).
  std::ostream* out = nullptr;

  System();
};

// "the Halvorix Agent service is not installed"; compare with errors::Is.
const Error& ErrNotInstalled();

// What launchd reports about the daemon.
struct Info {
  bool Installed = false;
  bool Running = false;
  std::int64_t PID = 0;
  std::string State;  // launchd's state, "not loaded", "unknown", or empty when not installed
  std::string Program;
  std::string Log;
};

struct PrintState {
  std::string state;
  bool running = false;
  std::int64_t pid = 0;
};

// The state and process number in the output of "launchctl print": the whole rest of the first
// "state = " line and the digits of the first "pid = " line.
PrintState parsePrint(std::string_view output);

// The daemon's property list.
std::string launchdPlist(std::string_view label, const std::vector<std::string>& programArguments,
                         std::string_view stderrPath);
// The menu-bar app's launch-agent property list.
std::string trayAgentPlist(std::string_view program);

// Copies source to destination through destination + ".new" and a rename, mode 0755. Nothing
// to do when both name the same file.
Result<void> copyBinary(const std::string& source, const std::string& destination);

// Fails unless the process runs as the superuser.
Result<void> requireRoot(const System& sys);

Result<void> Install(const System& sys, const std::string& source);
Result<void> Start(const System& sys);
Result<void> Stop(const System& sys);
Result<void> Uninstall(const System& sys);
Info Query(const System& sys);

// The menu-bar app's launch agent: set up (writes its own line on sys.out), restarted in one
// launchd domain ("gui/501"), removed. Only restartTray reports an error.
void installTray(const System& sys);
Result<void> restartTray(const System& sys, const std::string& domain);
void removeTray(const System& sys);

// The user id of the console's owner; 0 when it cannot be found.
std::int64_t consoleUID(const System& sys);

}  // namespace halvorix::service
