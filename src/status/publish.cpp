#include "status/publish.h"

#include <unistd.h>

#include "build_config.h"

namespace halvorix::status {

Status buildStatus(const config::Store& store, Time now, std::int64_t pid, std::chrono::nanoseconds delay,
                   bool stopped, std::string_view problem) {
  Status s;
  s.Version = build::kAgentVersion;
  s.PID = pid;
  s.UpdatedAt = TruncateToSeconds(now);

  auto config = store.Load();
  if (!config) {
    if (errors::Is(config.error(), config::ErrNotEnrolled())) {
      s.State = kStateNotEnrolled;
    } else {
      s.State = kStateError;
      s.LastError = config.error().Text();
    }
  } else {
    s.Server = config->Server;
    s.Workspace = config->WorkspaceName;
    s.DeviceID = config->DeviceID;
    s.LastSentAt = config->LastSentAt;
    s.State = kStateOK;
    // An error counts only when it came after the last success.
    if (!config->LastError.empty() && config->LastErrorAt &&
        (!config->LastSentAt || *config->LastErrorAt > *config->LastSentAt)) {
      s.State = kStateError;
      s.LastError = config->LastError;
    }
  }

  if (!problem.empty()) {
    s.State = kStateError;
    s.LastError = std::string(problem);
  }

  if (auto scanner = store.Scanner(); scanner && scanner->Enabled) {
    s.ScannerOn = true;
    s.LastScanAt = scanner->LastScanSentAt;
  }

  if (stopped) {
    s.State = kStateStopped;
  } else if (delay > std::chrono::nanoseconds::zero()) {
    s.NextAttemptAt = s.UpdatedAt + delay;
  }
  return s;
}

std::string statusPathFor(const config::Store& store) {
  return store.System ? SystemPath() : UserPath(store.Dir);
}

void publishStatus(std::string_view config_dir, Time now, std::chrono::nanoseconds delay, bool stopped,
                   const Logger& log, std::string_view problem) {
  auto store = config::Open(config_dir);
  if (!store) return;
  const Status s = buildStatus(*store, now, static_cast<std::int64_t>(::getpid()), delay, stopped, problem);
  // A per-user store keeps the file in its own folder, which stays private (its owner runs the
  // menu-bar app that reads it); the system's status folder is open to every user.
  const mode_t folderMode = store->System ? kSharedFolder : kPrivateFolder;
  if (auto written = Write(statusPathFor(*store), s, folderMode); !written) {
    log.Print("status for the tray app: " + written.error().Text());
  }
}

}  // namespace halvorix::status
