#include "logfile/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/fs.h"

namespace halvorix::logfile {

Result<std::shared_ptr<File>> File::Open(std::string path, std::int64_t max) {
  if (auto made = MakeDirAll(ParentDir(path), 0755); !made) return Fail(made.error());
  std::shared_ptr<File> file(new File(std::move(path), max < 1 ? kDefaultMax : max));
  if (auto opened = file->openLive(); !opened) return Fail(opened.error());
  return file;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// The log folder may be writable by others: open only a plain file (no link, FIFO or second
// name of another file) that this user owns.
Result<void> File::openLive() {
  auto opened = OpenPlainFile(path_, O_APPEND | O_CREAT, 0644);
  if (!opened) return Fail(opened.error());
  if (opened->st.st_uid != ::geteuid()) return Fail(errors::Errorf("open {}: not owned by this user", path_));
  fd_ = opened->fd.Release();
  size_ = opened->st.st_size;
  return {};
}

void File::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // rename replaces the older generation in one step: a kill can never leave neither.
  const std::string older = path_ + ".1";
  ::rename(path_.c_str(), older.c_str());
}

Result<std::size_t> File::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(errors::Errorf("write {}: file already closed", path_));
  // A rotation whose reopen failed has already moved the file aside: open again first rather
  // than rotate a second time, which would throw away the generation just kept.
  if (fd_ < 0) {
    if (auto opened = openLive(); !opened) return Fail(opened.error());
  }
  if (size_ > 0 && size_ + static_cast<std::int64_t>(bytes.size()) > max_) {
    rotate();
    if (auto opened = openLive(); !opened) return Fail(opened.error());
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      // A full disk can take part of a line: cut it off, so that the next line starts on a line
      // of its own.
      if (written > 0 && ::ftruncate(fd_, size_) != 0) size_ += static_cast<std::int64_t>(written);
      return Fail(errors::PathError("write", path_, code));
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(written);
  return written;
}

Result<void> File::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return Fail(errors::Errorf("close {}: file already closed", path_));
  closed_ = true;
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(errors::PathError("close", path_, errno));
  return {};
}

Logger::Sink SinkFor(std::shared_ptr<File> file) {
  return [file = std::move(file)](std::string_view line) { (void)file->Write(line); };
}

}  // namespace halvorix::logfile
