// The status file: the agent's state as the menu-bar app reads it (status.json).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/times.h"

namespace halvorix::status {

inline constexpr const char* kStateOK = "ok";
inline constexpr const char* kStateError = "error";
inline constexpr const char* kStateNotEnrolled = "not_enrolled";
inline constexpr const char* kStateStopped = "stopped";

struct Status {
  std::string State;
  std::string Version;
  std::int64_t PID = 0;
  std::string Server;
  std::string Workspace;
  std::string DeviceID;
  std::optional<Time> LastSentAt;
  std::string LastError;
  std::optional<Time> NextAttemptAt;
  Time UpdatedAt{};
  bool ScannerOn = false;
  std::optional<Time> LastScanAt;
};

Json ToJson(const Status& s);
Result<Status> StatusFromJson(const JsonDoc& j);

// "/Library/Application Support/Halvorix/Status/status.json": for the system store.
std::string SystemPath();
// folder/status.json: for a per-user store (the store's own folder).
std::string UserPath(const std::string& folder);

// The status file's folder when every user must reach it (the system status folder).
inline constexpr mode_t kSharedFolder = 0755;
// The status file's folder when it is a per-user store's own: private like the rest of the store,
// and its owner, the only user whose menu-bar app reads it there, can still read it.
inline constexpr mode_t kPrivateFolder = 0700;

// Replaces path through a fresh temporary file named path + ".new-PID-XXXXXX" (PID: this
// process's id; mode 0644), after removing those that writers which are gone left behind. The
// folder is made or set to folderMode; with kSharedFolder its parent is set to 0755 too when it
// is named "Halvorix", so that every user can read the file. Several writers at once each
// replace the file whole.
Result<void> Write(const std::string& path, const Status& s, mode_t folderMode = kSharedFolder);

struct ReadResult {
  std::optional<Status> status;  // none on failure
  std::string path;              // the file it came from, or the one that failed
  Error err;                     // empty on success
};

using FileReader = std::function<Result<std::string>(const std::string& path)>;

// The first usable file of paths: missing or forbidden files are skipped, any other failure
// (including broken JSON) ends the search. When every path was skipped, err is "no such file
// or directory" and path is empty.
ReadResult Read(const std::vector<std::string>& paths);
// The same with the file reading passed in.
ReadResult Read(const std::vector<std::string>& paths, const FileReader& read);

}  // namespace halvorix::status
