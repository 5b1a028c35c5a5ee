#include <unistd.h>

#include <cstdlib>

#include "config/dir.h"
#include "base/fs.h"

namespace halvorix::config {

std::string UserConfigDir(std::string_view home) {
  if (home.empty()) return "";
  return std::string(home) + "/Library/Application Support";
}

DefaultDir defaultDir(uid_t euid, std::string_view home) {
  if (euid == 0) return DefaultDir{std::string(kSystemDir), true};
  const std::string base = UserConfigDir(home);
  if (base.empty()) return DefaultDir{};
  // Collapse the doubled slash that a HOME ending in "/" leaves.
  std::string dir;
  for (char ch : JoinPath(JoinPath(base, "Halvorix"), "Agent")) {
    if (ch == '/' && !dir.empty() && dir.back() == '/') continue;
    dir += ch;
  }
  return DefaultDir{std::move(dir), false};
}

DefaultDir defaultDir() {
  const char* home = std::getenv("HOME");
  return defaultDir(::geteuid(), home ? home : "");
}

}  // namespace halvorix::config
