// The enrolment pair: agent.json and device.token, saved and read as one.
//
// A new enrolment is saved in three steps, each one a rename that a kill cannot tear:
//   1. the new token goes to device.token.new;
//   2. agent.json gets the new record, carrying the new token's fingerprint;
//   3. device.token.new is renamed over device.token.
// A kill after step 1 leaves the old pair and a side file that belongs to nothing: it is
// removed. A kill after step 2 leaves a record whose fingerprint is the side file's: the rename
// is finished. A step that fails is treated alike: once agent.json names the side file's token
// (its rename happened, then the folder flush failed), the side file stays for the next load.
// Writers hold the folder's lock throughout, so a reader that finds the pair disagreeing takes
// the lock too: a save under way then ends first, and what is left after it belongs to no
// running save.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/strings.h"
#include "config/files.h"
#include "config/folder_lock.h"
#include "config/sha256.h"
#include "config/store.h"
#include "config/write_atomic.h"

namespace halvorix::config {

namespace {

// The token in path without surrounding white space; empty when the file is missing or blank.
Result<std::string> readToken(const std::string& path) {
  auto bytes = ReadFile(path);
  if (!bytes) {
    if (IsNotExist(bytes.error())) return std::string();
    return Fail(bytes.error());
  }
  return std::string(TrimSpace(*bytes));
}

// Whether token may be used with c. A record of an older version carries no fingerprint and
// takes whatever token is there.
bool belongsTo(const Config& c, std::string_view token) {
  return c.TokenSHA256.empty() || (!token.empty() && TokenFingerprint(token) == c.TokenSHA256);
}

// With the lock held: what a killed save left is finished (or removed, when it cannot be).
Result<void> finishInterruptedSave(const Store& store) {
  const std::string side = store.PathOf(kNewTokenFile);
  auto fresh = readToken(side);
  if (!fresh) return Fail(fresh.error());
  if (fresh->empty()) return removeFile(side);
  auto record = store.loadRecord();
  auto current = readToken(store.PathOf(kTokenFile));
  if (!current) return Fail(current.error());
  const bool recordIsNewer = record && !record->TokenSHA256.empty() &&
                             TokenFingerprint(*fresh) == record->TokenSHA256 && !belongsTo(*record, *current);
  if (!recordIsNewer) return removeFile(side);
  const std::string target = store.PathOf(kTokenFile);
  if (::rename(side.c_str(), target.c_str()) != 0) {
    const Error cause = errors::PathError("rename", side, errno);
    return Fail(errors::Wrapf(cause, "could not save the device token: {}", cause));
  }
  return SyncDir(store.Dir);
}

// With the lock held: the record and its token (empty when there is none), after finishing a
// killed save.
Result<Enrolled> readPairLocked(const Store& store) {
  if (auto finished = finishInterruptedSave(store); !finished) return Fail(finished.error());
  auto record = store.loadRecord();
  if (!record) return Fail(record.error());
  auto token = readToken(store.PathOf(kTokenFile));
  if (!token) return Fail(token.error());
  if (!token->empty() && !belongsTo(*record, *token)) return Fail(ErrInterruptedEnrolment());
  return Enrolled{std::move(*record), std::move(*token)};
}

// The record and its token (empty when there is none). Reads without the lock first: a pair
// that agrees needs nothing more.
Result<Enrolled> readPair(const Store& store) {
  auto record = store.loadRecord();
  if (!record) return Fail(record.error());
  auto token = readToken(store.PathOf(kTokenFile));
  if (!token) return Fail(token.error());
  if (belongsTo(*record, *token)) return Enrolled{std::move(*record), std::move(*token)};
  auto lock = FolderLock::Take(store.Dir);
  if (!lock) return Fail(lock.error());
  return readPairLocked(store);
}

// Whether agent.json, as it is on disk now, carries this token fingerprint.
bool recordNames(const Store& store, const std::string& fingerprint) {
  auto record = store.loadRecord();
  return record && record->TokenSHA256 == fingerprint;
}

// A save that failed once agent.json named the new token: the side file finishes it at the next
// load, so the enrolment is not lost, but nothing is sure to be on the disk yet.
Error mayBeCompleted(std::string_view what, const Error& cause) {
  return errors::Wrapf(cause, "{}: {}; the save may be completed by the next command", what, cause);
}

}  // namespace

std::string TokenFingerprint(std::string_view token) {
  std::string hex;
  for (unsigned char byte : Sha256(token)) hex += fmt::format("{:02x}", byte);
  return hex;
}

const Error& ErrInterruptedEnrolment() {
  static const Error err = Error::Wrap(
      "the last enrolment was interrupted before it was saved, and the device token that was kept belongs to "
      "another enrolment: run halvorix-agent enrol again",
      ErrNotEnrolled());
  return err;
}

Result<Config> Store::Load() const {
  auto pair = readPair(*this);
  if (!pair) return Fail(pair.error());
  return std::move(pair->config);
}

Result<Enrolled> Store::LoadEnrolment() const {
  auto pair = readPair(*this);
  if (!pair) return Fail(pair.error());
  if (pair->token.empty()) return Fail(ErrNotEnrolled());
  return pair;
}

Result<void> Store::UpdateIfEnrolled(const std::function<bool(Config&)>& change) const {
  if (!loadRecord()) return {};
  auto lock = FolderLock::Take(Dir);
  if (!lock) return Fail(lock.error());
  auto pair = readPairLocked(*this);
  if (!pair || !change(pair->config)) return {};
  return Save(pair->config);
}

Result<void> saveEnrolmentSteps(const Store& store, const Config& c, std::string_view token, int steps) {
  const auto tokenFailed = [](const Error& cause) {
    return Fail(errors::Wrapf(cause, "could not save the device token: {}", cause));
  };
  if (auto ready = store.ensureDir(); !ready) return tokenFailed(ready.error());
  auto lock = FolderLock::Take(store.Dir);
  if (!lock) return tokenFailed(lock.error());

  Config record = c;
  record.TokenSHA256 = TokenFingerprint(token);
  std::string bytes(token);
  bytes += '\n';
  const std::string side = store.PathOf(kNewTokenFile);
  if (steps < 1) return {};
  if (auto saved = writeAtomic(side, bytes); !saved) return tokenFailed(saved.error());
  if (steps < 2) return {};
  if (auto saved = store.Save(record); !saved) {
    // writeAtomic can fail after its rename, when the folder cannot be flushed: agent.json may
    // already name the new token. The side file then completes it and must stay.
    if (recordNames(store, record.TokenSHA256)) return Fail(mayBeCompleted("could not save the enrolment", saved.error()));
    (void)removeFile(side);
    return Fail(errors::Wrapf(saved.error(), "could not save the enrolment: {}", saved.error()));
  }
  if (steps < 3) return {};
  // From here the side file completes agent.json: a failed rename leaves it for the next load.
  const std::string target = store.PathOf(kTokenFile);
  if (::rename(side.c_str(), target.c_str()) != 0) {
    return Fail(mayBeCompleted("could not save the device token", errors::PathError("rename", side, errno)));
  }
  if (auto synced = SyncDir(store.Dir); !synced) return Fail(mayBeCompleted("could not save the device token", synced.error()));
  return {};
}

Result<void> Store::SaveEnrolment(const Config& c, std::string_view token) const {
  return saveEnrolmentSteps(*this, c, token, kEnrolmentSaveSteps);
}

Result<void> Store::Tidy() const {
  Result<void> result = removeTempFiles(Dir, Now() - kTempFileAge);
  struct stat st;
  if (::lstat(PathOf(kNewTokenFile).c_str(), &st) != 0) return result;
  auto lock = FolderLock::Take(Dir);
  if (!lock) return Fail(lock.error());
  if (auto finished = finishInterruptedSave(*this); !finished) return finished;
  return result;
}

}  // namespace halvorix::config
