// Reads the AppKit menu bar back through the runtime, as a test sees it: the status item's face
// and each line of the menu as the menu holds it now.
#pragma once

#include <string>
#include <vector>

#include "tray/appkit/objc.h"

namespace halvorix::tray::test {

struct MenuLine {
  bool separator = false;
  bool enabled = false;
  std::string title;
  std::string tooltip;
};

struct StatusFace {
  std::string title;
  std::string tooltip;
  bool image = false;
  double width = 0, height = 0;  // the picture's size in points
  std::string templ;             // "yes", "no", or "unknown" where images have no template flag
};

std::vector<MenuLine> readMenu(objc::id menu);
StatusFace readStatusItem(objc::id item);

// One line per menu line ("item\tenabled\tTITLE\tTOOLTIP", "separator"), after a "status" line.
std::string describe(const StatusFace& face, const std::vector<MenuLine>& lines);

// The index of the first item with the title, or -1.
long indexOfTitle(objc::id menu, const std::string& title);

}  // namespace halvorix::tray::test
