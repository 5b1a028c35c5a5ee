// File-name patterns with "*", matched one path element at a time.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace halvorix::collect {

// The existing paths that match pattern, sorted within each folder. "*" matches any run of
// characters but "/", a leading dot included, so hidden bundles are found too. Folders that
// cannot be read give no matches.
Result<std::vector<std::string>> GlobPaths(const std::string& pattern);

}  // namespace halvorix::collect
