#include "collect/glob.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace halvorix::collect {

namespace {

bool HasMeta(const std::string& element) { return element.find_first_of("*?[\\") != std::string::npos; }

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

Result<std::vector<std::string>> GlobPaths(const std::string& pattern) {
  const bool absolute = !pattern.empty() && pattern[0] == '/';
  std::vector<std::string> current = {absolute ? "/" : ""};
  for (const std::string& element : Split(pattern)) {
    std::vector<std::string> next;
    for (const std::string& dir : current) {
      const std::string prefix = dir.empty() ? "" : dir == "/" ? "/" : dir + "/";
      if (!HasMeta(element)) {
        if (Exists(prefix + element)) next.push_back(prefix + element);
        continue;
      }
      for (const std::string& name : SortedNames(dir)) {
        if (fnmatch(element.c_str(), name.c_str(), 0) == 0) next.push_back(prefix + name);
      }
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  if (current.size() == 1 && (current[0] == "/" || current[0].empty())) return std::vector<std::string>{};
  return current;
}

}  // namespace halvorix::collect
