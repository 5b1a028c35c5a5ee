// The version and install time of the XProtect data that the Mac actually uses. From macOS 15 on,
// XProtect loads its own copy under /var/protected (updated over iCloud, without an install
// history entry) and names it through /usr/bin/xprotect; the bundle under /Library, which
// Software Update still fills, is used only when that copy is missing. Before macOS 15 the bundle
// under /Library is the only one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/times.h"
#include "collect/platform.h"

namespace halvorix::collect {

inline constexpr const char* kXProtectTool = "/usr/bin/xprotect";
inline constexpr const char* kXProtectInUseInfo = "/var/protected/xprotect/XProtect.bundle/Contents/Info.plist";
inline constexpr const char* kXProtectInfo =
    "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";

struct XProtectSignatures {
  std::string version;                      // empty when no source named one
  std::optional<halvorix::Time> installed;  // only the tool says when its copy was installed
  std::vector<std::string> failures;        // why each source asked gave no version, in order
};

// Asks the sources in order and stops at the first that names a version: `xprotect version`
// (when the tool exists), the Info.plist of the copy under /var/protected, then that of the
// bundle under /Library. The tool is only ever asked for its version: its other verbs reach the
// network or install.
XProtectSignatures readXProtectSignatures(const Platform& os, const Context& ctx);

}  // namespace halvorix::collect
