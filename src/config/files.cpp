#include "config/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace halvorix::config {

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(errors::PathError("remove", path, errno));
  return {};
}

Result<void> removeTempFiles(const std::string& dir, std::optional<Time> cutoff) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
  if (!folder) {
    if (errno == ENOENT) return {};
    return Fail(errors::PathError("open", dir, errno));
  }
  Result<void> result;
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(".tmp-")) continue;
    const std::string path = JoinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Whole seconds are precise enough here, and st_mtime is spelled alike on every system.
    if (cutoff && Time(std::chrono::seconds(st.st_mtime)) >= *cutoff) continue;
    if (auto removed = removeFile(path); !removed && result) result = removed;
  }
  return result;
}

}  // namespace halvorix::config
