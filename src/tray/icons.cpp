#include "tray/icons.h"

namespace halvorix::tray {

// Generated from the pictures in icons/ (cmake/embed_files.cmake).
std::string builtInFileBytes(std::string_view name);

std::string templateIconName(Level level) { return "icons/" + std::string(LevelName(level)) + "-template@2x.png"; }

std::string colourIconName(Level level) { return "icons/" + std::string(LevelName(level)) + "-44.png"; }

std::string builtInFile(const std::string& name) { return builtInFileBytes(name); }

std::string iconFor(Level level) { return builtInFile(templateIconName(level)); }

std::string colourIconFor(Level level) { return builtInFile(colourIconName(level)); }

}  // namespace halvorix::tray
