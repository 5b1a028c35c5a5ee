#include "base/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

#include "base/fd.h"
#include "base/fs.h"

namespace halvorix {

std::optional<long> writerOf(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  long pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
  if (ec != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

bool processGone(long pid) {
  // EPERM means the process exists but belongs to someone else.
  return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

Result<void> removeTempFiles(const std::string& dir, std::optional<Time> cutoff, std::string_view prefix) {
  // Everything below goes through this descriptor, never through the path again: a folder that
  // is renamed or replaced by a link meanwhile cannot send a removal elsewhere.
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    if (errno == ENOENT) return {};
    return Fail(errors::PathError("open", dir, errno));
  }
  struct stat st;
  if (::fstat(folder.Get(), &st) != 0) return Fail(errors::PathError("stat", dir, errno));
  // What lies in another user's folder was not left there by us.
  if (st.st_uid != ::geteuid()) return {};
  const int listed = ::dup(folder.Get());
  if (listed < 0) return Fail(errors::PathError("open", dir, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed), ::closedir);
  if (!entries) {
    const int code = errno;
    ::close(listed);
    return Fail(errors::PathError("open", dir, code));
  }
  Result<void> result;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    if (::fstatat(folder.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::optional<long> writer = writerOf(name, prefix);
    const bool orphan = writer && processGone(*writer);
    // Whole seconds are precise enough here, and st_mtime is spelled alike on every system.
    if (!orphan && cutoff && Time(std::chrono::seconds(st.st_mtime)) >= *cutoff) continue;
    if (::unlinkat(folder.Get(), entry->d_name, 0) != 0 && errno != ENOENT && result) {
      result = Fail(errors::PathError("remove", JoinPath(dir, name), errno));
    }
  }
  return result;
}

}  // namespace halvorix
