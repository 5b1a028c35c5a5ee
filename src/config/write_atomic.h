// Replacing a private file as a whole, so that a reader sees the old or the new version only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::config {

// Writes bytes to a new ".tmp-PID-XXXXXX" file (PID: this process's id) of mode 0600 beside path, flushes it to disk (a full
// flush on macOS), renames it over path and flushes the folder. On any failure before the rename
// the temporary file is removed and path keeps its old content.
Result<void> writeAtomic(const std::string& path, std::string_view bytes);

}  // namespace halvorix::config
