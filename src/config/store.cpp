#include "config/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/dir.h"
#include "config/files.h"
#include "config/write_atomic.h"

namespace halvorix::config {

const Error& ErrNotEnrolled() {
  static const Error err = Error::Sentinel("this machine is not enrolled: run halvorix-agent enrol first");
  return err;
}

Json ToJson(const Config& c) {
  Json j = Json::object();
  j["server"] = c.Server;
  j["device_id"] = c.DeviceID;
  j["workspace_id"] = c.WorkspaceID;
  if (!c.WorkspaceName.empty()) j["workspace_name"] = c.WorkspaceName;
  j["report_path"] = c.ReportPath;
  j["report_every_seconds"] = c.ReportEverySeconds;
  j["enrolled_at"] = FormatRFC3339(TruncateToSeconds(c.EnrolledAt));
  if (c.LastSentAt) j["last_sent_at"] = FormatRFC3339(TruncateToSeconds(*c.LastSentAt));
  if (!c.LastError.empty()) j["last_error"] = c.LastError;
  if (c.LastErrorAt) j["last_error_at"] = FormatRFC3339(TruncateToSeconds(*c.LastErrorAt));
  if (!c.TokenSHA256.empty()) j["token_sha256"] = c.TokenSHA256;
  return j;
}

Result<Config> ConfigFromJson(const JsonDoc& j) {
  Config c;
  if (j.is_null()) return c;
  if (!j.is_object()) return Fail(errors::Errorf("json: cannot read {} as the enrolment record", j.type_name()));
  for (auto r : {ReadString(j, "server", c.Server), ReadString(j, "device_id", c.DeviceID),
                 ReadInt(j, "workspace_id", c.WorkspaceID), ReadString(j, "workspace_name", c.WorkspaceName),
                 ReadString(j, "report_path", c.ReportPath),
                 ReadInt(j, "report_every_seconds", c.ReportEverySeconds), ReadTime(j, "enrolled_at", c.EnrolledAt),
                 ReadTime(j, "last_sent_at", c.LastSentAt), ReadString(j, "last_error", c.LastError),
                 ReadTime(j, "last_error_at", c.LastErrorAt), ReadString(j, "token_sha256", c.TokenSHA256)}) {
    if (!r) return Fail(r.error());
  }
  return c;
}

std::string Store::PathOf(std::string_view name) const { return JoinPath(Dir, name); }

Result<Store> Open(std::string_view folder) {
  if (!folder.empty()) return Store{std::string(folder), false};
  DefaultDir chosen = defaultDir();
  if (chosen.Dir.empty()) {
    return Fail(Error::New("could not work out where to keep the enrolment; pass -config-dir"));
  }
  return Store{std::move(chosen.Dir), chosen.System};
}

Result<Config> Store::loadRecord() const {
  const std::string path = PathOf(kConfigFile);
  auto config = readRecordFile(path, ConfigFromJson);
  if (!config) return Fail(config.error());
  if (!*config) return Fail(ErrNotEnrolled());
  if ((*config)->Server.empty() || (*config)->DeviceID.empty()) {
    return Fail(errors::Errorf("{} is incomplete; enrol again with -force", path));
  }
  return std::move(**config);
}

Result<void> Store::Save(const Config& c) const { return replaceFile(kConfigFile, EncodeIndented(ToJson(c))); }

Result<std::string> Store::Token() const {
  auto bytes = ReadFile(PathOf(kTokenFile));
  if (!bytes) {
    if (IsNotExist(bytes.error())) return Fail(ErrNotEnrolled());
    return Fail(bytes.error());
  }
  const std::string_view token = TrimSpace(*bytes);
  if (token.empty()) return Fail(ErrNotEnrolled());
  return std::string(token);
}

Result<void> Store::SaveToken(std::string_view token) const {
  std::string bytes(token);
  bytes += '\n';
  return replaceFile(kTokenFile, bytes);
}

bool Store::HasToken() const {
  struct stat st;
  return ::stat(PathOf(kTokenFile).c_str(), &st) == 0 && st.st_size > 0;
}

Result<void> Store::Forget() const {
  std::vector<Error> failures;
  for (std::string_view name : {kTokenFile, kNewTokenFile, kConfigFile}) {
    if (auto removed = removeFile(PathOf(name)); !removed) failures.push_back(removed.error());
  }
  // Temporary files may hold a copy of the token.
  if (auto removed = removeTempFiles(Dir, std::nullopt); !removed) failures.push_back(removed.error());
  if (failures.empty()) return {};
  return Fail(Error::Join(std::move(failures)));
}

Result<void> Store::ensureDir() const {
  const std::string parent = ParentDir(Dir);
  if (auto made = MakeDirAll(parent, 0755); !made) {
    return Fail(errors::Wrapf(made.error(), "create {}: {}", parent, made.error()));
  }
  if (::mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) {
    const Error cause = errors::PathError("mkdir", Dir, errno);
    return Fail(errors::Wrapf(cause, "create {}: {}", Dir, cause));
  }
  // The folder will hold the device token: use only a real folder of this user. A link could
  // lead anywhere, and a folder someone else made is theirs to read, whatever mode we give it.
  struct stat st;
  if (::lstat(Dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Fail(errors::Errorf("{} is a symbolic link, not a folder; remove it or pass another -config-dir", Dir));
  }
  UniqueFd folder(::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return Fail(errors::PathError("open", Dir, errno));
  if (::fstat(folder.Get(), &st) != 0) return Fail(errors::PathError("stat", Dir, errno));
  if (st.st_uid != ::geteuid()) {
    return Fail(errors::Errorf("{} belongs to another user (uid {}); remove it or pass another -config-dir", Dir,
                               st.st_uid));
  }
  // secureDir: the folder itself is private, whatever mode it had before.
  if (::fchmod(folder.Get(), 0700) != 0) return Fail(errors::PathError("chmod", Dir, errno));
  // Copies a writer left behind when it died; a failure here does not stop the write.
  (void)removeTempFiles(Dir, Now() - kTempFileAge);
  return {};
}

Result<void> Store::replaceFile(std::string_view name, std::string_view bytes) const {
  if (auto ready = ensureDir(); !ready) return ready;
  return writeAtomic(PathOf(name), bytes);
}

}  // namespace halvorix::config
