// What the process holds: open file descriptors and resident memory, from /proc/self (Linux).
#pragma once

#include <cstdint>

namespace halvorix::soak {

struct ProcessFigures {
  std::int64_t openFiles = 0;
  std::int64_t residentKiB = 0;
};

ProcessFigures ReadProcessFigures();

}  // namespace halvorix::soak
