// The enrolment store: the folder with agent.json, device.token, enrol.ini and scanner.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/times.h"
#include "config/pending.h"
#include "config/scanner.h"

namespace halvorix::config {

inline constexpr std::string_view kConfigFile = "agent.json";
inline constexpr std::string_view kTokenFile = "device.token";

// The enrolment record, agent.json.
struct Config {
  std::string Server;
  std::string DeviceID;
  std::int64_t WorkspaceID = 0;
  std::string WorkspaceName;
  std::string ReportPath;
  std::int64_t ReportEverySeconds = 0;
  Time EnrolledAt{};
  std::optional<Time> LastSentAt;
  std::string LastError;
  std::optional<Time> LastErrorAt;
};

// The record as JSON, keys in field order; times are cut to whole seconds.
Json ToJson(const Config& c);
// The record from a decoded document; unknown keys are ignored, a wrong type is an error.
Result<Config> ConfigFromJson(const JsonDoc& j);

// "this machine is not enrolled: run halvorix-agent enrol first"; compare with errors::Is.
const Error& ErrNotEnrolled();

struct Store {
  std::string Dir;      // the folder, as given or as defaultDir chose it
  bool System = false;  // chosen because the agent runs as the superuser

  // agent.json; ErrNotEnrolled when it does not exist.
  Result<Config> Load() const;
  Result<void> Save(const Config& c) const;

  // The device token without surrounding white space; ErrNotEnrolled when the file is missing
  // or holds nothing but white space.
  Result<std::string> Token() const;
  Result<void> SaveToken(std::string_view token) const;
  // device.token exists and is not empty.
  bool HasToken() const;

  // Removes device.token, agent.json and the temporary files of interrupted writes (a missing
  // file is fine); other files stay.
  Result<void> Forget() const;

  // The staged enrolment; ErrNoPending when there is no enrol.ini.
  Result<config::Pending> Pending() const;
  Result<void> SavePending(std::string_view server, std::string_view token) const;
  Result<void> ClearPending() const;
  // Deletes enrol.ini and writes the reason (and a line feed) to enrol.ini.failed.
  Result<void> RejectPending(std::string_view reason) const;

  // scanner.json; the all-zero record when it does not exist.
  Result<config::Scanner> Scanner() const;
  Result<void> SaveScanner(const config::Scanner& s) const;

  // Makes sure Dir exists with mode 0700 (its parent, when missing, is made with mode 0755)
  // and removes temporary files that interrupted writes left there long ago. A Dir that is a
  // symbolic link or belongs to another user is refused.
  Result<void> ensureDir() const;
  // ensureDir, then writeAtomic of the file name in Dir.
  Result<void> replaceFile(std::string_view name, std::string_view bytes) const;

  std::string PathOf(std::string_view name) const;
};

// The store in folder, or in the default folder when folder is empty. Creates nothing; fails
// only when no folder can be worked out.
Result<Store> Open(std::string_view folder);

}  // namespace halvorix::config
