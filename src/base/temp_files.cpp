#include "base/temp_files.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>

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
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) {
    if (errno == ENOENT) return {};
    return Fail(errors::PathError("open", dir, errno));
  }
  Result<void> result;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string path = JoinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const std::optional<long> writer = writerOf(name, prefix);
    const bool orphan = writer && processGone(*writer);
    // Whole seconds are precise enough here, and st_mtime is spelled alike on every system.
    if (!orphan && cutoff && Time(std::chrono::seconds(st.st_mtime)) >= *cutoff) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && result) result = Fail(errors::PathError("remove", path, errno));
  }
  return result;
}

}  // namespace halvorix
