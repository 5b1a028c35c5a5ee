// The level pictures, compiled into the program as data (never read from disk).
#pragma once

#include <string>

#include "tray/view.h"

namespace halvorix::tray {

// "icons/" + level name + "-template@2x.png" and "icons/" + level name + "-44.png".
std::string templateIconName(Level level);
std::string colourIconName(Level level);

// The bytes of a built-in file such as "icons/ok-44.png"; empty when there is no such file.
std::string builtInFile(const std::string& name);

// The level's template picture (empty when missing) and its colour picture.
std::string iconFor(Level level);
std::string colourIconFor(Level level);

}  // namespace halvorix::tray
