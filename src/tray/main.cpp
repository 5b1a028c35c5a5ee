// halvorix-tray: the menu-bar app that shows whether the agent runs and reports.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tray/program.h"
#include "tray/shell.h"

// AppKit on macOS (and in the GNUstep build that tests that backend on Linux), Qt elsewhere.
#if defined(__APPLE__) || defined(HALVORIX_TRAY_APPKIT)
#include "tray/appkit/appkit_menu_bar.h"
#else
#include "tray/qt_menu_bar.h"
#endif

int main(int argc, char** argv) {
  using namespace halvorix::tray;

  const std::vector<std::string> args(argv + 1, argv + argc);
  Program program = realProgram(homeFolder());
#if defined(__APPLE__) || defined(HALVORIX_TRAY_APPKIT)
  program.menuBar = []() -> std::unique_ptr<MenuBar> { return std::make_unique<AppKitMenuBar>(); };
#else
  program.menuBar = [&argc, argv]() -> std::unique_ptr<MenuBar> { return std::make_unique<QtMenuBar>(argc, argv); };
#endif
  return Main(args, std::cout, program);
}
