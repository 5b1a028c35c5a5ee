#include "collect/xprotect.h"

#include <chrono>

#include "collect/darwin_parse.h"
#include "collect/read_plist.h"
#include "collect/runner.h"

namespace halvorix::collect {

namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 15s;

// The tool's answer, or why it gave none.
std::optional<XProtectVersion> askTool(const Platform& os, const Context& ctx, std::vector<std::string>& failures) {
  if (auto info = os.Stat(kXProtectTool); !info) {
    failures.push_back(info.error().Text());
    return std::nullopt;
  }
  RunResult res = run(os, ctx, kToolTimeout, kXProtectTool, {"version"});
  if (res.err) {
    failures.push_back(res.err.Text());
    return std::nullopt;
  }
  auto version = parseXProtectVersion(res.out);
  if (!version) {
    const std::string said = firstLine(res.out);
    failures.push_back(std::string(kXProtectTool) + " printed no version" + (said.empty() ? "" : ": " + said));
  }
  return version;
}

// A bundle's version text, or why it gave none.
std::optional<std::string> bundleVersion(const Platform& os, const Context& ctx, const char* info_plist,
                                         std::vector<std::string>& failures) {
  auto info = readPlist(os, ctx, info_plist);
  if (!info) {
    failures.push_back(info.error().Text());
    return std::nullopt;
  }
  auto version = plist::String(info->Find("CFBundleShortVersionString"));
  if (!version || version->empty()) {
    failures.push_back(std::string(info_plist) + " holds no CFBundleShortVersionString text");
    return std::nullopt;
  }
  return version;
}

}  // namespace

XProtectSignatures readXProtectSignatures(const Platform& os, const Context& ctx) {
  XProtectSignatures s;
  if (auto in_use = askTool(os, ctx, s.failures)) {
    s.version = std::move(in_use->version);
    s.installed = in_use->installed;
    return s;
  }
  for (const char* info_plist : {kXProtectInUseInfo, kXProtectInfo}) {
    if (auto version = bundleVersion(os, ctx, info_plist, s.failures)) {
      s.version = std::move(*version);
      return s;
    }
  }
  return s;
}

}  // namespace halvorix::collect
