/*
 * Reads the kernel's link to the running program and resolves the result, keeping the link's text
 * when that fails.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "service/executable.h"

namespace halvorix::service {

Result<std::string> executablePath() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return Fail(Error::New("cannot find executable path"));
  // readlink adds no terminating null, so the length comes from n.
  const std::string path(buffer, static_cast<std::size_t>(n));
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  return path;
}

}  // namespace halvorix::service
