// Test helper: a small launchd model behind the installer's launch seam, and a System that
// keeps every file under a temporary folder.
#pragma once

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "service/service.h"

namespace halvorix::service::testing {

class FakeLaunchd {
 public:
  // Loaded services: target -> state ("running", "not running").
  std::map<std::string, std::string> loaded;
  // How many bootstraps to refuse before accepting.
  int refuseBootstraps = 0;
  // A bootout that fails and leaves the service loaded.
  bool refuseBootout = false;
  // A bootout that says it worked and leaves the service loaded.
  bool bootoutIgnored = false;
  // A print of a loaded service that fails the way a hung tool does.
  bool printTimesOut = false;
  // Prints of this many that still find a booted-out service (launchd releasing it); a bootout
  // meanwhile answers that it is in progress.
  int releasePrints = 0;
  // A bootout that answers "Operation now in progress" (and lets the service go all the same).
  bool bootoutInProgress = false;
  std::vector<std::string> calls;

  Launched operator()(const std::vector<std::string>& args) {
    std::string call;
    for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    const std::string verb = args.empty() ? "" : args[0];
    const std::string target = args.size() > 1 ? args[1] : "";
    if (verb == "print") {
      if (printTimesOut) return fail(args, -1, "signal: killed", "");
      if (releasing_.count(target) && releasing_[target] > 0) {
        --releasing_[target];
        return {"\tstate = not running\n", {}, 0};
      }
      auto found = loaded.find(target);
      if (found == loaded.end()) {
        return fail(args, 113, "exit status 113", "Bad request.\nCould not find service \"x\" in domain for port\n");
      }
      std::string out = target + " = {\n\tactive count = 1\n\tstate = " + found->second + "\n";
      if (found->second == "running") out += "\tpid = 4242\n";
      return {out + "}\n", {}, 0};
    }
    if (verb == "bootout") {
      if (refuseBootout) return fail(args, 5, "exit status 5", "Boot-out failed: 5: Input/output error");
      if (releasing_.count(target) && releasing_[target] > 0) return inProgress(args);
      if (!loaded.count(target)) return fail(args, 3, "exit status 3", "Boot-out failed: 3: No such process");
      if (!bootoutIgnored) {
        loaded.erase(target);
        if (releasePrints > 0) releasing_[target] = releasePrints;
      }
      if (bootoutInProgress) return inProgress(args);
      return {"", {}, 0};
    }
    if (verb == "bootstrap") {
      const std::string domain = target;
      const std::string label = labelOf(args.size() > 2 ? args[2] : "");
      if (refuseBootstraps > 0) {
        --refuseBootstraps;
        return fail(args, 5, "exit status 5", "Bootstrap failed: 5: Input/output error");
      }
      if (loaded.count(domain + "/" + label)) {
        return fail(args, 5, "exit status 5", "Bootstrap failed: 5: Input/output error");
      }
      loaded[domain + "/" + label] = "running";
      return {"", {}, 0};
    }
    if (verb == "kickstart") {
      auto found = loaded.find(target);
      if (found == loaded.end()) return fail(args, 113, "exit status 113", "Could not find service");
      found->second = "running";
      return {"", {}, 0};
    }
    if (verb == "enable") return {"", {}, 0};
    return fail(args, 64, "exit status 64", "Unrecognized subcommand");
  }

  // Calls whose first word is verb.
  int count(const std::string& verb) const {
    int n = 0;
    for (const auto& c : calls) n += c.starts_with(verb + " ");
    return n;
  }

 private:
  static Launched fail(const std::vector<std::string>& args, int code, const std::string& reason,
                       const std::string& output) {
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    std::string trimmed = output;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == ' ')) trimmed.pop_back();
    return {output, errors::Errorf("launchctl {}: {}: {}", joined, reason, trimmed), code};
  }
  static Launched inProgress(const std::vector<std::string>& args) {
    return fail(args, 36, "exit status 36", "Boot-out failed: 36: Operation now in progress");
  }
  static std::string labelOf(const std::string& plist) {
    std::string name = BaseName(plist);
    if (name.ends_with(".plist")) name.resize(name.size() - 6);
    return name;
  }
  std::map<std::string, int> releasing_;
};

// Everything a test of the installer needs: a temporary root, the launchd model, recorded
// sleeps, a scripted console owner and the menu-bar line.
struct Machine {
  halvorix::testing::TempDir root;
  FakeLaunchd launchd;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::string consoleOwner = "0\n";  // what "stat -f%u /dev/console" prints
  uid_t euid = 0;
  std::ostringstream out;
  System sys;

  Machine() {
    sys.paths = pathsUnder(root.Path());
    sys.launch = [this](const std::vector<std::string>& args) { return launchd(args); };
    sys.run = [this](const Context&, const std::string& path, const std::vector<std::string>& args) {
      ProcessOutcome outcome;
      outcome.started = true;
      if (path != kStat || args != std::vector<std::string>{"-f%u", "/dev/console"}) {
        outcome.error = Error::New("exit status 64");
        return outcome;
      }
      outcome.exit_code = 0;
      outcome.out = consoleOwner;
      return outcome;
    };
    sys.euid = [this] { return euid; };
    sys.owner = ::geteuid();
    sys.sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
    sys.out = &out;
  }

  // An executable standing in for the agent that installs itself.
  std::string makeSource(const std::string& content = "#!/bin/sh\necho agent\n") {
    const std::string path = root / "source-agent";
    halvorix::testing::WriteAll(path, content);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The menu-bar app bundle, as an installer package leaves it.
  void makeBundle() {
    MakeDirAll(ParentDir(sys.paths.trayProgram), 0755);
    halvorix::testing::WriteAll(sys.paths.trayProgram, "tray");
    ::chmod(sys.paths.trayProgram.c_str(), 0755);
    halvorix::testing::WriteAll(sys.paths.trayApp + "/Contents/Info.plist", "<plist/>");
    ::chmod((sys.paths.trayApp + "/Contents/Info.plist").c_str(), 0644);
  }
};

}  // namespace halvorix::service::testing
