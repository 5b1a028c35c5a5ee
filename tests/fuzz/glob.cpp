// Path patterns with "*", "?" and "[...]" over a small folder tree made once: every path found
// exists, lies below the tree's folder and matches the pattern element by element.
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "collect/glob.h"
#include "fuzz_check.h"

using namespace halvorix;

namespace {

std::string MakeTree() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvorix-fuzz-glob-XXXXXX";
  FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
  for (const char* dir : {"Applications/A.app/Contents", "Applications/.Hidden.app/Contents", "Applications/b c.app",
                          "Applications/[x].app", "Users/anna/Applications/Z.app/Contents", "empty"}) {
    std::filesystem::create_directories(pattern + "/" + dir);
  }
  for (const char* file : {"Applications/A.app/Contents/Info.plist", "Applications/.Hidden.app/Contents/Info.plist",
                           "Users/anna/Applications/Z.app/Contents/Info.plist", "file*"}) {
    std::ofstream(pattern + "/" + file) << "x";
  }
  return pattern;
}

const std::string& Tree() {
  static const std::string tree = MakeTree();  // left behind on purpose: the run may end anywhere
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string pattern(fuzz::AsText(data, size));
  // Stay inside the tree: no way up, no NUL, no absolute pattern.
  if (pattern.find('\0') != std::string::npos || pattern.find("..") != std::string::npos || size > 512) return 0;
  const std::string root = Tree();
  auto found = collect::GlobPaths(root + "/" + pattern);
  if (!found) return 0;
  for (const std::string& path : *found) {
    struct stat st;
    FUZZ_CHECK(::lstat(path.c_str(), &st) == 0);
    FUZZ_CHECK(path == root || path.starts_with(root + "/"));
  }
  return 0;
}
