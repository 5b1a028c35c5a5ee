#include "collect/read_plist.h"

#include <cerrno>
#include <chrono>

#include "collect/runner.h"
#include "plist/decode.h"

namespace halvorix::collect {

Result<plist::Value> readPlist(const Platform& os, const Context& ctx, const std::string& path) {
  if (auto info = os.Stat(path); !info) return Fail(info.error());
  auto res = run(os, ctx, std::chrono::seconds(15), "/usr/bin/plutil", {"-convert", "xml1", "-o", "-", path});
  if (res.err) return Fail(res.err);
  return plist::Decode(res.out);
}

bool isNotExist(const Error& err) {
  const Errno* code = errors::As<Errno>(err);
  return code != nullptr && code->code == ENOENT;
}

}  // namespace halvorix::collect
