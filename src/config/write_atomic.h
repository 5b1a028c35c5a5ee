// Replacing a private file as a whole, so that a reader sees the old or the new version only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::config {

// Writes bytes to a new ".tmp-XXXXXX" file of mode 0600 beside path, flushes it to disk and
// renames it over path. On any failure the temporary file is removed and path keeps its old
// content.
Result<void> writeAtomic(const std::string& path, std::string_view bytes);

}  // namespace halvorix::config
