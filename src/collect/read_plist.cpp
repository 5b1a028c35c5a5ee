#include "collect/read_plist.h"

#include <cerrno>
#include <chrono>

#include "collect/runner.h"
#include "plist/decode.h"

namespace halvorix::collect {

Result<plist::Value> readPlist(const Platform& os, const Context& ctx, const std::string& path) {
  // Only a regular file: a FIFO would hold the converter until its time-out, and a link may lead
  // to a file its owner could not read.
  auto info = os.Lstat(path);
  if (!info) return Fail(info.error());
  if (!info->is_regular) return Fail(errors::Errorf("{} is not a regular file", path));
  auto res = run(os, ctx, std::chrono::seconds(15), "/usr/bin/plutil", {"-convert", "xml1", "-o", "-", path});
  if (res.err) return Fail(res.err);
  return plist::Decode(res.out);
}

bool isNotExist(const Error& err) {
  const Errno* code = errors::As<Errno>(err);
  return code != nullptr && code->code == ENOENT;
}

}  // namespace halvorix::collect
