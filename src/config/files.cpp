#include "config/files.h"

#include <unistd.h>

#include <cerrno>

namespace halvorix::config {

Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(errors::PathError("remove", path, errno));
  return {};
}

}  // namespace halvorix::config
