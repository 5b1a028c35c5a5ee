// The menu-bar app around the status view: the command line, the menu, the 30-second refresh
// and the actions behind the menu items.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tray/menu_bar.h"
#include "tray/single_instance.h"
#include "tray/view.h"

namespace halvorix::tray {

inline constexpr auto kRefreshEvery = std::chrono::seconds(30);

// The system status file, then the one of the per-user store when there is a home folder.
std::vector<std::string> statusPaths(const std::optional<std::string>& home);

// The view of the first readable status file at now; any read error counts as no record.
View currentView(const std::vector<std::string>& paths, Time now, const KillFn& kill);

// What the shell reaches outside itself; production wires the real ones.
struct ShellDeps {
  std::function<Time()> now;
  std::function<View(Time now)> view;            // currentView with the app's paths
  std::function<void(const std::string&)> open;  // openURL
  std::function<std::string(Level)> icon;        // iconFor
  std::function<std::string(Level)> colourIcon;  // colourIconFor
};

// The menu and its refresh, living on the menu-bar library's event loop.
class Tray {
 public:
  Tray(MenuBar& bar, ShellDeps deps);

  // Builds the menu, shows the current view and starts the refresh.
  void onReady();
  // The view that the click actions use.
  const View& current() const { return view_; }

 private:
  void apply();
  void setIcon(Level level);
  void clicked(ItemId item);

  MenuBar& bar_;
  ShellDeps deps_;
  View view_;
  std::optional<Level> shown_;  // none until the first icon is set
  bool quitting_ = false;
  ItemId header_ = -1, detail_ = -1, last_ = -1, scanner_ = -1, open_ = -1, help_ = -1, about_ = -1, hide_ = -1;
};

// "halvorix-tray 0.6.0\n".
std::string versionLine();
// "Halvorix Agent 0.6.0 · halvorix.com": the about item.
std::string aboutTitle();

struct Program {
  ShellDeps deps;
  std::function<Instance()> lock;                  // singleInstance
  std::function<std::unique_ptr<MenuBar>()> menuBar;  // made only when the app really starts
};

// The whole program after its name: -check, the version words, or the app itself. Returns the
// exit code.
int Main(const std::vector<std::string>& args, std::ostream& out, Program& program);

}  // namespace halvorix::tray
