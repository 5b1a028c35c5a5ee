#include "tray/program.h"

#include <cstdlib>

#include "tray/icons.h"
#include "tray/open_url.h"

namespace halvorix::tray {

std::optional<std::string> homeFolder() {
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

Program realProgram(const std::optional<std::string>& home) {
  const std::vector<std::string> paths = statusPaths(home);
  Program program;
  program.deps.now = [] { return Now(); };
  program.deps.view = [paths](Time now) { return currentView(paths, now, SystemKill); };
  program.deps.open = [](const std::string& address) { openURL(address); };
  program.deps.icon = iconFor;
  program.deps.colourIcon = colourIconFor;
  program.lock = [home] { return singleInstance(home); };
  return program;
}

}  // namespace halvorix::tray
