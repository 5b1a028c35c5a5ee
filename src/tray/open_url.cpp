#include "tray/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include "build_config.h"
#include "tray/web_address.h"

extern char** environ;

namespace halvorix::tray {

std::string defaultOpener() {
  return std::string_view(build::kOS) == "darwin" ? "/usr/bin/open" : "/usr/bin/xdg-open";
}

std::optional<pid_t> openURL(const std::string& address, const std::string& opener) {
  if (!IsWebAddress(address)) return std::nullopt;
  std::string program = opener;
  std::string argument = address;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return std::nullopt;
  std::thread([child] {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return child;
}

}  // namespace halvorix::tray
