// Asking the person at the Mac's console for a token file: a file dialog and a "try another
// file" dialog, run as that person in their graphical login through launchctl, sudo and
// osascript. The scripts are constants; every value reaches them as an argument after the
// script, never inside its text.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/env.h"
#include "base/context.h"
#include "base/error.h"
#include "base/process.h"

namespace halvorix::agent {

// "no token file chosen": the person cancelled the dialog. Compare with errors::Is.
const Error& ErrNoTokenFileChosen();

// The tools the dialogs go through, with their paths, and how long each may take.
struct ConsoleTools {
  std::string stat = "/usr/bin/stat";
  std::string launchctl = "/bin/launchctl";
  std::string sudo = "/usr/bin/sudo";
  std::string osascript = "/usr/bin/osascript";
  std::string console = "/dev/console";
  // The console-owner query is cut off after this long.
  std::chrono::nanoseconds statLimit = std::chrono::seconds(30);
  // When a dialog's time runs out, its processes get SIGTERM and this long to go before SIGKILL.
  std::chrono::nanoseconds termGrace = std::chrono::seconds(2);
  std::function<ProcessOutcome(const Context&, const std::string&, const std::vector<std::string>&, const RunOptions&)>
      run = [](const Context& ctx, const std::string& path, const std::vector<std::string>& args,
               const RunOptions& options) { return RunProcess(ctx, path, args, OutputMode::kSeparate, options); };
  // The user database.
  std::function<std::optional<UserEntry>(const std::string& name)> lookupUser;
};

struct ConsoleUser {
  std::string name;  // empty when nobody is signed in
  std::int64_t uid = 0;
};

// The person signed in at the console; nobody while the login window shows (root or
// loginwindow own the console) or when the owner cannot be read.
ConsoleUser consoleUser(const ConsoleTools& tools);

// Runs the AppleScript script with args as the console user and returns what it printed.
Result<std::string> asConsoleUser(const Context& ctx, const ConsoleTools& tools, std::string_view script,
                                  const std::vector<std::string>& args);

// The text of the token file the person chooses in a dialog that opens in near's folder
// (when near is an absolute path), or "too big" for a file above 4,096 bytes.
Result<std::string> chooseTokenFileMac(const Context& ctx, const ConsoleTools& tools, const std::string& near);

// Shows message and whether the person asked to choose another file.
bool tokenFileRefusedMac(const Context& ctx, const ConsoleTools& tools, const std::string& message);

// The folder argument a near path gives the file dialog: its folder when that is absolute.
std::optional<std::string> dialogFolder(const std::string& near);

// The two dialogs of stage-enrol -ask.
struct Dialogs {
  std::function<Result<std::string>(const Context&, const std::string& near)> chooseTokenFile;
  std::function<bool(const Context&, const std::string& message)> tokenFileRefused;
};
Dialogs macDialogs(ConsoleTools tools);
// Where there is no macOS script runner: no file can be chosen.
Dialogs otherDialogs();
// The Mac's dialogs where its script runner exists, the others elsewhere.
Dialogs systemDialogs(const Env& env);

// The file-choice and dialog scripts (constants, for tests to compare with what ran).
extern const std::string_view kChooseFileScript;
extern const std::string_view kRefusedScript;

}  // namespace halvorix::agent
