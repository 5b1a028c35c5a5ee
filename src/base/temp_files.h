// Temporary files of writers that were killed before their rename: their names carry the
// writer's process id, so that the next writer can tell a leftover from a file being filled.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/times.h"

namespace halvorix {

// A temporary file untouched for this long belongs to no running writer.
inline constexpr std::chrono::minutes kTempFileAge{10};

// The process id that a temporary name carries right after prefix, as in ".tmp-4711-Ab3xYz"
// (prefix ".tmp-"); none when the name does not start with prefix or has no id there (names of
// older versions: ".tmp-Ab3xYz").
std::optional<long> writerOf(std::string_view name, std::string_view prefix);

// Whether no process with this id exists any more.
bool processGone(long pid);

// Removes the temporary files (names starting with prefix) that writers left in dir when they
// died before their rename; those of writeAtomic may hold a copy of the device token. A file
// whose name carries the id of a process that no longer exists goes at once. Any other goes
// only when last changed before cutoff (a writer never takes that long; the id may have been
// reused), so that a file another writer is filling right now stays. No cutoff removes them
// all. A missing folder is fine, and so is one of another user (nothing of ours is there): it
// is left alone. The folder is opened once, without following a link in its place, and every
// file is looked at and removed relative to that descriptor. The first failure is returned
// after trying every file.
Result<void> removeTempFiles(const std::string& dir, std::optional<Time> cutoff, std::string_view prefix = ".tmp-");

}  // namespace halvorix
