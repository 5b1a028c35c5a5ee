// Small file-system helpers: whole-file reads, full writes, folders and path pieces.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace halvorix {

// The largest file ReadFile reads unless told otherwise: far more than any file of the store.
inline constexpr std::size_t kReadFileLimit = 1 << 20;

// The whole content of a file of at most limit bytes. Errors read "open PATH: ..." or
// "read PATH: ..." and carry the errno (see IsNotExist); a longer file is "read PATH: file is
// larger than LIMIT bytes" (EFBIG), so that a file planted or grown by accident cannot make the
// reader hold or parse it all.
Result<std::string> ReadFile(const std::string& path, std::size_t limit = kReadFileLimit);

// Writes all of bytes to fd, retrying short writes; errors read "write NAME: ...".
Result<void> WriteAll(int fd, std::string_view bytes, const std::string& name);

// Flushes what was written to fd to the disk itself. On macOS fsync only hands the data to the
// drive, which may keep it in its cache: there a full flush (F_FULLFSYNC) is asked for, and fsync
// serves only where the file system cannot do that. Errors read "sync NAME: ...".
Result<void> SyncFile(int fd, const std::string& name);
// Flushes the folder itself, so that a name just created or renamed in it survives a crash.
// Errors read "open DIR: ..." or "sync DIR: ...".
Result<void> SyncDir(const std::string& dir);

// What keeps a file from being one that a privileged writer may open in a folder other users can
// write to: "not a regular file" (a FIFO would hold the writer, a device is no file), "file has
// more than one name (a hard link)" (a link planted to a file elsewhere, which the write would
// change), or empty when it is a plain file.
std::string_view NotPlainFile(const struct stat& st);

// A file opened for writing by OpenPlainFile, with what fstat said about it then.
struct PlainFile {
  UniqueFd fd;
  struct stat st {};
};

// Opens path write-only with extra flags (O_CREAT, O_EXCL, O_APPEND) and mode for a new file,
// for a writer that must not be led elsewhere: a symbolic link there is refused rather than
// followed, the open never waits for a FIFO's reader, and what the descriptor names must pass
// NotPlainFile. O_TRUNC is not allowed in flags: it would act before the checks, so truncate
// afterwards. Errors read "open PATH: ..." (a link: "open PATH: too many levels of symbolic
// links").
Result<PlainFile> OpenPlainFile(const std::string& path, int flags, mode_t mode);

// Writes bytes to path in place through OpenPlainFile: a new file gets mode 0600, an existing
// one is truncated and keeps its mode. An existing file of another user is left as it is ("open
// PATH: not owned by this user"). Errors read "open PATH: ...", "write PATH: ...".
Result<void> WritePlainFile(const std::string& path, std::string_view bytes);

// Creates path and every missing ancestor with mode (before the file-creation mask). An
// existing folder is fine; an existing file of another kind is "mkdir PATH: not a directory".
Result<void> MakeDirAll(const std::string& path, mode_t mode);

// Everything but the last element: "a/b" -> "a", "a" -> ".", "/a" -> "/".
std::string ParentDir(std::string_view path);
// The last element: "a/b" -> "b", "/a/b/" -> "b".
std::string BaseName(std::string_view path);
// dir and name joined by one slash.
std::string JoinPath(std::string_view dir, std::string_view name);

// Whether err (or a cause) is a failed system call that found no such file.
bool IsNotExist(const Error& err);
// Whether err (or a cause) is a failed system call that was not permitted.
bool IsPermission(const Error& err);

}  // namespace halvorix
