// The enrolment store: the folder with agent.json, device.token, enrol.ini and scanner.json.
#pragma once

#include <cstdint>
#include <functional>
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
// A new device token on its way to device.token while an enrolment is saved.
inline constexpr std::string_view kNewTokenFile = "device.token.new";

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
  // TokenFingerprint of the device token saved with this record; empty in records that older
  // versions wrote, which are taken with whatever token is there.
  std::string TokenSHA256;
};

// Hex SHA-256 of the device token: agent.json holds it so that a record and a token from two
// different enrolments are never taken as one.
std::string TokenFingerprint(std::string_view token);

// The record as JSON, keys in field order; times are cut to whole seconds.
Json ToJson(const Config& c);
// The record from a decoded document; unknown keys are ignored, a wrong type is an error.
Result<Config> ConfigFromJson(const JsonDoc& j);

// "this machine is not enrolled: run halvorix-agent enrol first"; compare with errors::Is.
const Error& ErrNotEnrolled();
// agent.json and device.token belong to two different enrolments: a save was cut short at a
// moment that cannot be finished. Wraps ErrNotEnrolled, so it is handled like no enrolment.
const Error& ErrInterruptedEnrolment();

// The enrolment record with the device token that belongs to it.
struct Enrolled {
  Config config;
  std::string token;
};

struct Store {
  std::string Dir;      // the folder, as given or as defaultDir chose it
  bool System = false;  // chosen because the agent runs as the superuser

  // agent.json; ErrNotEnrolled when it does not exist, ErrInterruptedEnrolment when device.token
  // belongs to another enrolment (after finishing a save that was killed, where it can be).
  // A missing device.token is left to Token to report.
  Result<Config> Load() const;
  // Writes agent.json as it is; c must come from Load (or carry the fingerprint) to keep the pair.
  Result<void> Save(const Config& c) const;
  // Loads the enrolment, applies change and saves the record when change says so, with the
  // enrolment locked so that no new enrolment can be saved in between and then be written over.
  // Without a usable enrolment nothing happens and nothing fails.
  Result<void> UpdateIfEnrolled(const std::function<bool(Config&)>& change) const;

  // The record and its token, read as one pair: ErrNotEnrolled when either is missing.
  Result<Enrolled> LoadEnrolment() const;
  // Saves a new enrolment (c's fingerprint is set from token) so that a kill at any moment leaves
  // the old pair, the new pair, or a state the next Load finishes into the new pair.
  Result<void> SaveEnrolment(const Config& c, std::string_view token) const;
  // Finishes or clears what a killed SaveEnrolment left and removes the temporary files of
  // writers that are gone. Creates nothing but the lock file (agent.lock), and that only when a
  // side file is there to finish.
  Result<void> Tidy() const;

  // The device token without surrounding white space; ErrNotEnrolled when the file is missing
  // or holds nothing but white space.
  Result<std::string> Token() const;
  Result<void> SaveToken(std::string_view token) const;
  // device.token exists and is not empty.
  bool HasToken() const;

  // Removes device.token, agent.json, a new token being saved and the temporary files of interrupted writes (a missing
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

  // agent.json as it is, without looking at the token.
  Result<Config> loadRecord() const;

  // Makes sure Dir exists with mode 0700 (its parent, when missing, is made with mode 0755)
  // and removes temporary files that interrupted writes left there long ago. A Dir that is a
  // symbolic link or belongs to another user is refused.
  Result<void> ensureDir() const;
  // ensureDir, then writeAtomic of the file name in Dir.
  Result<void> replaceFile(std::string_view name, std::string_view bytes) const;

  std::string PathOf(std::string_view name) const;
};

// The steps of Store::SaveEnrolment in order, stopping after the first steps of them: lets tests
// leave the folder as a kill after any step would.
inline constexpr int kEnrolmentSaveSteps = 3;
Result<void> saveEnrolmentSteps(const Store& store, const Config& c, std::string_view token, int steps);

// The store in folder, or in the default folder when folder is empty. Creates nothing; fails
// only when no folder can be worked out.
Result<Store> Open(std::string_view folder);

}  // namespace halvorix::config
