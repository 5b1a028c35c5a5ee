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

// At most this many bundles are read from one user's Applications folder. Any user can fill
// their own folder (or /Users/Shared's); even if every conversion there ran to its 15 s
// time-out, one folder could then take about 3 minutes, never the whole collection.
inline constexpr std::size_t kUserAppsPerFolder = 100;

struct AppJobs {
  std::vector<job> jobs;
  // Users' Applications folders holding more than kUserAppsPerFolder bundles, in order: only
  // their first bundles are in jobs.
  std::vector<std::string> crowded;
};

// The bundles to read, machine-wide first, each pattern's matches in sorted order. Bundles that
// sit directly inside another bundle are left out.
AppJobs appJobs(const Platform& os);

// Reads every bundle's Info.plist, at most kAppReaders at once, and returns the applications in
// job order. Bundles without a readable Info.plist are left out silently. A crowded user folder,
// and bundles left unread because ctx ended, are recorded as problems of area "platform".
std::vector<report::Software> collectApps(const Context& ctx, collector& c);

// The application record for one bundle.
report::Software appFromInfoPlist(const plist::Dict& info, const std::string& bundle_path, const std::string& scope);

}  // namespace halvorix::collect
