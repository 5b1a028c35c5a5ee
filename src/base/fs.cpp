#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"

namespace halvorix {

Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(errors::PathError("open", path, errno));
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errors::PathError("read", path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) {
      return Fail(Error::WithPayload(fmt::format("read {}: file is larger than {} bytes", path, limit), Errno{EFBIG}));
    }
  }
  return content;
}

Result<void> WriteAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errors::PathError("write", name, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

int FullSync(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

}  // namespace

Result<void> SyncFile(int fd, const std::string& name) {
  if (FullSync(fd) != 0) return Fail(errors::PathError("sync", name, errno));
  return {};
}

Result<void> SyncDir(const std::string& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail(errors::PathError("open", dir, errno));
  // Some file systems cannot flush a folder; there is nothing more to do on them.
  if (FullSync(fd.Get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    return Fail(errors::PathError("sync", dir, errno));
  }
  return {};
}

std::string_view NotPlainFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_nlink > 1) return "file has more than one name (a hard link)";
  return {};
}

Result<PlainFile> OpenPlainFile(const std::string& path, int flags, mode_t mode) {
  if ((flags & O_TRUNC) != 0) return Fail(errors::PathError("open", path, EINVAL));
  PlainFile file;
  file.fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags, mode));
  if (!file.fd) {
    // A FIFO or socket nobody reads: no file either way.
    if (errno == ENXIO) return Fail(errors::Errorf("open {}: {}", path, "not a regular file"));
    return Fail(errors::PathError("open", path, errno));
  }
  if (::fstat(file.fd.Get(), &file.st) != 0) return Fail(errors::PathError("stat", path, errno));
  if (const std::string_view why = NotPlainFile(file.st); !why.empty()) {
    return Fail(errors::Errorf("open {}: {}", path, why));
  }
  // Only the open must not wait; the writes that follow may.
  const int status = ::fcntl(file.fd.Get(), F_GETFL);
  if (status < 0 || ::fcntl(file.fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return Fail(errors::PathError("open", path, errno));
  }
  return file;
}

Result<void> WritePlainFile(const std::string& path, std::string_view bytes) {
  auto opened = OpenPlainFile(path, O_CREAT, 0600);
  if (!opened) return Fail(opened.error());
  // A file someone else made first (in a shared folder, or in their own) stays theirs to read:
  // what we write must not end up in it.
  if (opened->st.st_uid != ::geteuid()) return Fail(errors::Errorf("open {}: not owned by this user", path));
  UniqueFd fd = std::move(opened->fd);
  if (::ftruncate(fd.Get(), 0) != 0) return Fail(errors::PathError("truncate", path, errno));
  if (auto written = WriteAll(fd.Get(), bytes, path); !written) return written;
  if (::close(fd.Release()) != 0) return Fail(errors::PathError("close", path, errno));
  return {};
}

Result<void> MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(errors::PathError("mkdir", path, ENOTDIR));
  }
  const std::string parent = ParentDir(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = MakeDirAll(parent, mode); !made) return made;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int code = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(errors::PathError("mkdir", path, code));
  }
  return {};
}

namespace {
std::string_view StripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}
}  // namespace

std::string ParentDir(std::string_view path) {
  path = StripTrailingSlashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(StripTrailingSlashes(path.substr(0, slash)));
}

std::string BaseName(std::string_view path) {
  path = StripTrailingSlashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string joined(dir);
  if (joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

namespace {
bool HasErrno(const Error& err, int a, int b = -1) {
  const Errno* e = errors::As<Errno>(err);
  return e && (e->code == a || e->code == b);
}
}  // namespace

bool IsNotExist(const Error& err) { return HasErrno(err, ENOENT); }

bool IsPermission(const Error& err) { return HasErrno(err, EACCES, EPERM); }

}  // namespace halvorix
