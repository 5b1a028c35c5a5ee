#include <filesystem>
#include <fstream>
#include <string>

#include "process_figures.h"

namespace halvorix::soak {

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++f.openFiles;
  }
  --f.openFiles;  // the listing's own descriptor
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) f.residentKiB = std::stoll(line.substr(6));
  }
  return f;
}

}  // namespace halvorix::soak
