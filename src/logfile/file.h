// A log file with a size cap: when the next write would take it past the cap, the file moves
// aside to PATH.1 (replacing an older one) and a new file starts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log.h"

namespace halvorix::logfile {

inline constexpr std::int64_t kDefaultMax = 1 << 20;

class File {
 public:
  // Opens path for appending (mode 0644 when new), making missing folders with mode 0755. A
  // cap below 1 means kDefaultMax.
  static Result<std::shared_ptr<File>> Open(std::string path, std::int64_t max);

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Appends bytes whole to one file, rotating first when they would take a non-empty file past
  // the cap. Safe to call from several threads.
  Result<std::size_t> Write(std::string_view bytes);
  Result<void> Close();

 private:
  File(std::string path, std::int64_t max) : path_(std::move(path)), max_(max) {}
  Result<void> openLive();  // needs mu_ (or sole ownership)
  void rotate();            // needs mu_

  std::mutex mu_;
  const std::string path_;
  const std::int64_t max_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool closed_ = false;
};

// A sink for halvorix::Logger that writes each line through file; write errors are ignored so
// that logging never stops the service.
Logger::Sink SinkFor(std::shared_ptr<File> file);

}  // namespace halvorix::logfile
