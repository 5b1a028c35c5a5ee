// The running program's own path.
#pragma once

#include <string>

#include "base/error.h"

namespace halvorix::service {

// The path of the running program as the operating system reports it, with symbolic links
// resolved where that works; "cannot find executable path" when the system gives none.
Result<std::string> executablePath();

}  // namespace halvorix::service
