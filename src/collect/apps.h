// The installed applications: every bundle in /Applications (and one folder below it) and in the
// users' own Applications folders, named and versioned from its Info.plist.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "collect/collector.h"
#include "collect/platform.h"
#include "plist/value.h"
#include "report/report.h"

namespace halvorix::collect {

// One application bundle to read.
struct job {
  std::string path;   // the bundle's folder, ending in .app
  std::string scope;  // "machine" or "user"
};

// At most this many Info.plist conversions run at once.
inline constexpr std::size_t kAppReaders = 8;

// The bundles to read, machine-wide first, each pattern's matches in sorted order. Bundles that
// sit directly inside another bundle are left out.
std::vector<job> appJobs(const Platform& os);

// Reads every bundle's Info.plist, at most kAppReaders at once, and returns the applications in
// job order. Bundles without a readable Info.plist are left out silently.
std::vector<report::Software> collectApps(const Context& ctx, collector& c);

// The application record for one bundle.
report::Software appFromInfoPlist(const plist::Dict& info, const std::string& bundle_path, const std::string& scope);

}  // namespace halvorix::collect
