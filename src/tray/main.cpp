// halvorix-tray: the menu-bar app that shows whether the agent runs and reports.
#include <cstdlib>
#include <iostream>

#include "tray/icons.h"
#include "tray/open_url.h"
#include "tray/qt_menu_bar.h"
#include "tray/shell.h"

int main(int argc, char** argv) {
  using namespace halvorix;
  using namespace halvorix::tray;

  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') home = value;
  const std::vector<std::string> paths = statusPaths(home);

  Program program;
  program.deps.now = [] { return Now(); };
  program.deps.view = [paths](Time now) { return currentView(paths, now, SystemKill); };
  program.deps.open = [](const std::string& address) { openURL(address); };
  program.deps.icon = iconFor;
  program.deps.colourIcon = colourIconFor;
  program.lock = [home] { return singleInstance(home); };
  program.menuBar = [&argc, argv]() -> std::unique_ptr<MenuBar> { return std::make_unique<QtMenuBar>(argc, argv); };
  return Main(args, std::cout, program);
}
