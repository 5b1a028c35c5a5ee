// File steps of the installer that must hold against other users of the machine.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace halvorix::service {

// Makes path a folder that only owner can change: created with mode 0755 when missing (its
// parent must exist), then owned by owner with mode 0755 whatever it was before. A symbolic
// link or a file in its place is refused.
Result<void> secureFolder(const std::string& path, uid_t owner);

// A new, empty file at path with mode, opened for writing. Whatever had that name goes first:
// an old file left there could be a link to anywhere.
Result<UniqueFd> createFresh(const std::string& path, mode_t mode);

// Writes what fill puts into the descriptor of path + ".new" (a fresh file: whatever had that
// name goes first; fill is also given that name for its messages), gives it mode, syncs it and
// renames it over path. On failure the ".new" file is removed and path is unchanged.
using FillFile = std::function<Result<void>(int fd, const std::string& fresh)>;
Result<void> replaceFileWith(const std::string& path, mode_t mode, const FillFile& fill);

// replaceFileWith for bytes already in memory.
Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode);

// Removes a log file that a root daemon must not append to: a link, anything but a regular
// file, a file of another owner, or one with more than one name (a hard link elsewhere).
void dropUnsafeLog(const std::string& path, uid_t owner);

// Why the menu-bar app at app cannot be started in every user's login, or nothing: every entry
// of the bundle (links not followed) must belong to owner and, links aside, not be writable by
// group or others; the program must be a regular file.
std::string bundleUnsafe(const std::string& app, const std::string& program, uid_t owner);

}  // namespace halvorix::service
