/*
 * Asks dyld for the program's path in two calls, one for the length and one for the text, then
 * resolves symbolic links.
 */
#include <limits.h>
#include <mach-o/dyld.h>
#include <stdlib.h>

#include <vector>

#include "service/executable.h"

namespace halvorix::service {

Result<std::string> executablePath() {
  uint32_t size = 0;
  // A size of 0 makes this call fail and store the needed length.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size + 1, '\0');
  if (size == 0 || _NSGetExecutablePath(buffer.data(), &size) != 0) {
    return Fail(Error::New("cannot find executable path"));
  }
  const std::string path(buffer.data());
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  return path;
}

}  // namespace halvorix::service
