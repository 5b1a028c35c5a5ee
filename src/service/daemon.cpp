#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "service/files.h"
#include "service/release.h"
#include "service/service.h"

namespace halvorix::service {

namespace {

constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kAttemptPause{1};

// Boots the daemon out and waits for launchd to let it go, trying a second time when it has
// not. The error is launchctl's own, unless it only said the bootout was under way.
Result<void> bootOut(const System& sys) {
  Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Launched booted = sys.launch({"bootout", std::string(kTarget)});
    LoadState state = awaitRelease(sys, kTarget);
    if (state.loaded == Loaded::kNo) return {};
    if (booted.error && !inProgress(booted)) {
      last = booted.error;
    } else if (state.error) {
      last = state.error;
    } else {
      last = errors::Errorf("launchctl bootout {}: the service is still loaded", kTarget);
    }
  }
  return Fail(last);
}

// One round of bootstrap, then kickstart when the bootstrap failed. The error is the bootstrap's.
Error bootstrapOnce(const System& sys) {
  Launched bootstrapped = sys.launch({"bootstrap", "system", sys.paths.daemonPlist});
  if (!bootstrapped.error) return {};
  if (!sys.launch({"kickstart", std::string(kTarget)}).error) return {};
  return bootstrapped.error;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> requireInstalled(const System& sys) {
  if (!exists(sys.paths.daemonPlist)) return Fail(ErrNotInstalled());
  return {};
}

Result<void> prepareFolders(const System& sys) {
  for (const std::string& folder : {sys.paths.parentDir, sys.paths.installDir}) {
    if (auto made = MakeDirAll(ParentDir(folder), 0755); !made) return made;
    if (auto secured = secureFolder(folder, sys.owner); !secured) return secured;
  }
  return {};
}

Result<void> prepareLogFolder(const System& sys) {
  if (auto made = MakeDirAll(ParentDir(sys.paths.logDir), 0755); !made) return made;
  if (auto secured = secureFolder(sys.paths.logDir, sys.owner); !secured) return secured;
  for (const std::string& file : {sys.paths.log, sys.paths.log + ".1", sys.paths.stderrLog}) {
    dropUnsafeLog(file, sys.owner);
  }
  return {};
}

Result<void> writeDaemonPlist(const System& sys) {
  if (auto made = MakeDirAll(ParentDir(sys.paths.daemonPlist), 0755); !made) return made;
  const std::string text =
      launchdPlist(kLabel, {sys.paths.program, "run", "-log-file", sys.paths.log}, sys.paths.stderrLog);
  return replaceFile(sys.paths.daemonPlist, text, 0644);
}

}  // namespace

const Error& ErrNotInstalled() {
  static const Error err = Error::Sentinel("the Halvorix Agent service is not installed");
  return err;
}

Result<void> requireRoot(const System& sys) {
  if (sys.euid() != 0) {
    return Fail(Error::New("installing or controlling the service needs administrator rights: run it with sudo"));
  }
  return {};
}

Info Query(const System& sys) {
  Info info;
  info.Program = sys.paths.program;
  info.Log = sys.paths.log;
  if (!exists(sys.paths.daemonPlist)) return info;
  info.Installed = true;
  Launched printed = sys.launch({"print", std::string(kTarget)});
  if (printed.error) {
    info.State = unknownService(printed) ? "not loaded" : "unknown";
    return info;
  }
  const PrintState state = parsePrint(printed.output);
  info.State = state.state;
  info.Running = state.running;
  info.PID = state.pid;
  return info;
}

Result<void> Start(const System& sys) {
  if (auto root = requireRoot(sys); !root) return root;
  if (auto installed = requireInstalled(sys); !installed) return installed;
  if (Query(sys).Running) return {};
  sys.launch({"enable", std::string(kTarget)});
  Error last;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    last = bootstrapOnce(sys);
    if (!last) return {};
    if (attempt < kStartAttempts) sys.sleep(kAttemptPause);
  }
  return Fail(last);
}

Result<void> Stop(const System& sys) {
  if (auto root = requireRoot(sys); !root) return root;
  if (auto installed = requireInstalled(sys); !installed) return installed;
  if (Query(sys).State == "not loaded") return {};
  // As install and uninstall do: a start right after must not find the old daemon still held.
  return bootOut(sys);
}

Result<void> Install(const System& sys, const std::string& source) {
  if (auto root = requireRoot(sys); !root) return root;
  const bool wasLoaded = loadState(sys, kTarget).loaded == Loaded::kYes;
  if (auto stopped = bootOut(sys); !stopped) return stopped;

  // What was running before comes back when the new one cannot be put in place.
  auto restore = [&](Error err) {
    if (wasLoaded && exists(sys.paths.daemonPlist)) bootstrapOnce(sys);
    return Fail(std::move(err));
  };
  if (auto prepared = prepareFolders(sys); !prepared) return restore(prepared.error());
  if (auto copied = copyBinary(source, sys.paths.program); !copied) return restore(copied.error());
  if (auto logs = prepareLogFolder(sys); !logs) return restore(logs.error());
  if (auto written = writeDaemonPlist(sys); !written) return restore(written.error());
  if (auto started = Start(sys); !started) return started;
  installTray(sys);
  return {};
}

Result<void> Uninstall(const System& sys) {
  if (auto root = requireRoot(sys); !root) return root;
  if (auto installed = requireInstalled(sys); !installed) return installed;
  if (auto stopped = bootOut(sys); !stopped) return stopped;
  removeTray(sys);
  if (::unlink(sys.paths.daemonPlist.c_str()) != 0) return Fail(errors::PathError("remove", sys.paths.daemonPlist, errno));
  // What an install killed before its rename left beside it (the program's copy goes with its folder).
  ::unlink((sys.paths.daemonPlist + ".new").c_str());
  std::error_code ec;
  std::filesystem::remove_all(sys.paths.installDir, ec);
  if (ec) return Fail(errors::PathError("remove", sys.paths.installDir, ec.value()));
  return {};
}

}  // namespace halvorix::service
