// The app's real surroundings (status files, clock, browser, pictures, lock), shared by main and
// by test programs that run the shell on another menu bar.
#pragma once

#include <optional>
#include <string>

#include "tray/shell.h"

namespace halvorix::tray {

// Everything but the menu bar, which the caller adds. home is HOME when set and not empty.
Program realProgram(const std::optional<std::string>& home);

// HOME, when it is set and not empty.
std::optional<std::string> homeFolder();

}  // namespace halvorix::tray
