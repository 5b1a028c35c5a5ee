/*
 * Creates folders and files and checks existing ones without following a link that stands at the
 * given name. New content goes through createFresh into a ".new" neighbour, is filled by the
 * caller's function, given its mode, synced and only then renamed, so a reader of the target finds
 * either the old file or the complete new one. The checks of the log and the bundle use lstat,
 * which describes a link itself and not its target.
 */
#include "service/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/fd.h"
#include "base/fs.h"

namespace halvorix::service {

namespace {

std::string ownerName(uid_t owner) { return owner == 0 ? "root" : fmt::format("user {}", owner); }

}  // namespace

Result<void> secureFolder(const std::string& path, uid_t owner) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return Fail(errors::PathError("mkdir", path, errno));
  // Opened without following a link, and changed through the descriptor: what is checked is
  // what is changed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // A link in the folder's place can show up as ELOOP because of O_NOFOLLOW; it is reported as
    // "not a directory", as a plain file would be.
    const int code = errno == ELOOP ? ENOTDIR : errno;
    return Fail(errors::PathError("open", path, code));
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(errors::PathError("stat", path, errno));
  // A group of -1 leaves the group unchanged.
  if (st.st_uid != owner && ::fchown(fd.Get(), owner, static_cast<gid_t>(-1)) != 0) {
    return Fail(errors::PathError("chown", path, errno));
  }
  // The mask includes the setuid, setgid and sticky bits, so a folder with mode 01755 is also set
  // back to 0755.
  if ((st.st_mode & 07777) != 0755 && ::fchmod(fd.Get(), 0755) != 0) {
    return Fail(errors::PathError("chmod", path, errno));
  }
  return {};
}

Result<UniqueFd> createFresh(const std::string& path, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(errors::PathError("remove", path, errno));
  // O_EXCL makes the open fail if another process takes the name after the unlink.
  auto opened = OpenPlainFile(path, O_CREAT | O_EXCL, mode);
  if (!opened) return Fail(opened.error());
  return std::move(opened->fd);
}

Result<void> replaceFileWith(const std::string& path, mode_t mode, const FillFile& fill) {
  const std::string fresh = path + ".new";
  auto created = createFresh(fresh, mode);
  if (!created) return Fail(created.error());
  UniqueFd fd = std::move(*created);
  auto fail = [&](Error err) {
    fd.Reset();
    ::unlink(fresh.c_str());
    return Fail(std::move(err));
  };
  if (auto filled = fill(fd.Get(), fresh); !filled) return fail(filled.error());
  // The umask can cut the mode given at creation: under 077, 0755 becomes 0700. This sets it
  // exactly.
  if (::fchmod(fd.Get(), mode) != 0) return fail(errors::PathError("chmod", fresh, errno));
  if (::fsync(fd.Get()) != 0) return fail(errors::PathError("sync", fresh, errno));
  fd.Reset();
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    // The error is built before unlink runs, since that call can overwrite errno.
    const Error cause = errors::PathError("rename", fresh, errno);
    ::unlink(fresh.c_str());
    return Fail(errors::Wrapf(cause, "install {}: {}", path, cause));
  }
  return {};
}

Result<void> replaceFile(const std::string& path, std::string_view bytes, mode_t mode) {
  return replaceFileWith(path, mode, [&](int fd, const std::string& fresh) { return WriteAll(fd, bytes, fresh); });
}

void dropUnsafeLog(const std::string& path, uid_t owner) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!NotPlainFile(st).empty() || st.st_uid != owner) ::unlink(path.c_str());
}

std::string bundleUnsafe(const std::string& app, const std::string& program, uid_t owner) {
  struct stat st {};
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fmt::format("{} is not a plain file", program);
  std::error_code ec;
  auto check = [&](const std::string& path) -> std::string {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return fmt::format("{} cannot be checked", path);
    if (entry.st_uid != owner) return fmt::format("{} does not belong to {}", path, ownerName(owner));
    // 022 is write permission for group and others: 0775 is refused, 0755 passes.
    if (!S_ISLNK(entry.st_mode) && (entry.st_mode & 022) != 0) {
      return fmt::format("{} can be changed by other users", path);
    }
    return "";
  };
  // The walk below starts with the entries inside app, so app itself is checked here.
  if (auto why = check(app); !why.empty()) return why;
  std::filesystem::recursive_directory_iterator walk(app, std::filesystem::directory_options::none, ec);
  for (; !ec && walk != std::filesystem::recursive_directory_iterator(); walk.increment(ec)) {
    if (auto why = check(walk->path().string()); !why.empty()) return why;
  }
  // An error ends the walk early, so a folder that cannot be read is a reason to refuse the
  // bundle.
  if (ec) return fmt::format("{} cannot be checked: {}", app, errors::ErrnoText(ec.value()));
  return "";
}

}  // namespace halvorix::service
