#include "status/status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/fs.h"
#include "base/temp_files.h"

namespace halvorix::status {

Json ToJson(const Status& s) {
  Json j = Json::object();
  j["state"] = s.State;
  j["version"] = s.Version;
  j["pid"] = s.PID;
  if (!s.Server.empty()) j["server"] = s.Server;
  if (!s.Workspace.empty()) j["workspace"] = s.Workspace;
  if (!s.DeviceID.empty()) j["device_id"] = s.DeviceID;
  if (s.LastSentAt) j["last_sent_at"] = FormatRFC3339(*s.LastSentAt);
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  if (s.NextAttemptAt) j["next_attempt_at"] = FormatRFC3339(*s.NextAttemptAt);
  j["updated_at"] = FormatRFC3339(s.UpdatedAt);
  if (s.ScannerOn) j["scanner_on"] = true;
  if (s.LastScanAt) j["last_scan_at"] = FormatRFC3339(*s.LastScanAt);
  return j;
}

Result<Status> StatusFromJson(const JsonDoc& j) {
  Status s;
  if (j.is_null()) return s;
  if (!j.is_object()) return Fail(errors::Errorf("json: cannot read {} as the status record", j.type_name()));
  for (auto r : {ReadString(j, "state", s.State), ReadString(j, "version", s.Version), ReadInt(j, "pid", s.PID),
                 ReadString(j, "server", s.Server), ReadString(j, "workspace", s.Workspace),
                 ReadString(j, "device_id", s.DeviceID), ReadTime(j, "last_sent_at", s.LastSentAt),
                 ReadString(j, "last_error", s.LastError), ReadTime(j, "next_attempt_at", s.NextAttemptAt),
                 ReadTime(j, "updated_at", s.UpdatedAt), ReadBool(j, "scanner_on", s.ScannerOn),
                 ReadTime(j, "last_scan_at", s.LastScanAt)}) {
    if (!r) return Fail(r.error());
  }
  return s;
}

std::string SystemPath() { return "/Library/Application Support/Halvorix/Status/status.json"; }

std::string UserPath(const std::string& folder) { return JoinPath(folder, "status.json"); }

Result<void> Write(const std::string& path, const Status& s, mode_t folderMode) {
  const std::string dir = ParentDir(path);
  if (auto made = MakeDirAll(ParentDir(dir), kSharedFolder); !made) return made;
  if (auto made = MakeDirAll(dir, folderMode); !made) return made;
  // The mode that lets the readers reach the file, whatever modes the folders had; failures here
  // only narrow who can read.
  (void)::chmod(dir.c_str(), folderMode);
  const std::string parent = ParentDir(dir);
  if (folderMode == kSharedFolder && BaseName(parent) == "Halvorix") (void)::chmod(parent.c_str(), kSharedFolder);

  // What writers killed before their rename left (names as below); a failure here does not stop the write.
  const std::string leftovers = BaseName(path) + ".new-";
  (void)removeTempFiles(dir, Now() - kTempFileAge, leftovers);

  const std::string bytes = EncodeIndented(ToJson(s));
  // A fresh name per write: two writers (the service and a run started by hand) never share a
  // temporary file, and whatever someone planted beside the file (a link, a FIFO, a hard link
  // to another file) is never opened. mkostemp creates with O_CREAT|O_EXCL, which refuses any
  // existing name, links included. The writer's id in the name lets the next writer remove the
  // file at once if this one is killed.
  std::vector<char> name(path.begin(), path.end());
  for (char c : fmt::format(".new-{}-XXXXXX", static_cast<long>(::getpid()))) name.push_back(c);
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return Fail(errors::PathError("createtemp", path + ".new-*", errno));
  const std::string next = name.data();
  auto written = WriteAll(fd.Get(), bytes, next);
  if (written && ::fchmod(fd.Get(), 0644) != 0) written = Fail(errors::PathError("chmod", next, errno));
  // On disk before the rename, or a power cut could leave the new name on an empty file.
  if (written) written = SyncFile(fd.Get(), next);
  if (::close(fd.Release()) != 0 && written) written = Fail(errors::PathError("close", next, errno));
  if (!written) {
    ::unlink(next.c_str());
    return written;
  }
  if (::rename(next.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(next.c_str());
    return Fail(Error::WithPayload(fmt::format("rename {} {}: {}", next, path, errors::ErrnoText(code)), Errno{code}));
  }
  return {};
}

ReadResult Read(const std::vector<std::string>& paths) {
  return Read(paths, [](const std::string& path) { return ReadFile(path); });
}

ReadResult Read(const std::vector<std::string>& paths, const FileReader& read) {
  for (const std::string& path : paths) {
    auto bytes = read(path);
    if (!bytes) {
      if (IsNotExist(bytes.error()) || IsPermission(bytes.error())) continue;
      return ReadResult{std::nullopt, path, bytes.error()};
    }
    auto doc = ParseJson(*bytes);
    if (!doc) return ReadResult{std::nullopt, path, doc.error()};
    auto record = StatusFromJson(*doc);
    if (!record) return ReadResult{std::nullopt, path, record.error()};
    return ReadResult{std::move(*record), path, Error()};
  }
  return ReadResult{std::nullopt, "", errors::FromErrno(ENOENT)};
}

}  // namespace halvorix::status
