#include "collect/apps.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/strings.h"
#include "collect/read_plist.h"

namespace halvorix::collect {

namespace {

// The text under key, or nullopt when it is missing or not text.
std::optional<std::string> text(const plist::Dict& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  return plist::String(it->second);
}

// The same, but an empty text counts as missing.
std::optional<std::string> nonEmptyText(const plist::Dict& info, const char* key) {
  auto found = text(info, key);
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<report::Software> readApp(const Platform& os, const Context& ctx, const job& j) {
  auto info = readPlist(os, ctx, j.path + "/Contents/Info.plist");
  if (!info || info->AsDict() == nullptr) return std::nullopt;
  return appFromInfoPlist(*info->AsDict(), j.path, j.scope);
}

}  // namespace

AppJobs appJobs(const Platform& os) {
  static constexpr struct {
    const char* pattern;
    const char* scope;
  } kPlaces[] = {
      {"/Applications/*.app", "machine"},
      {"/Applications/*/*.app", "machine"},
      {"/Users/*/Applications/*.app", "user"},
  };
  AppJobs found;
  std::map<std::string, std::size_t, std::less<>> perUserFolder;
  for (const auto& place : kPlaces) {
    auto matches = os.Glob(place.pattern);
    if (!matches) continue;
    const bool user = std::string_view(place.scope) == "user";
    for (const std::string& path : *matches) {
      const std::size_t slash = path.rfind('/');
      const std::string_view folder = std::string_view(path).substr(0, slash == std::string::npos ? 0 : slash);
      if (folder.ends_with(".app")) continue;  // a helper inside another application
      if (user) {
        auto [counted, first] = perUserFolder.try_emplace(std::string(folder), 0);
        if (++counted->second > kUserAppsPerFolder) {
          if (counted->second == kUserAppsPerFolder + 1) found.crowded.emplace_back(folder);
          continue;
        }
      }
      found.jobs.push_back(job{path, place.scope});
    }
  }
  return found;
}

std::vector<report::Software> collectApps(const Context& ctx, collector& c) {
  const AppJobs found = appJobs(c.os);
  const std::vector<job>& jobs = found.jobs;
  for (const std::string& folder : found.crowded) {
    c.problem("platform", fmt::format("applications: more than {} bundles in {}; only the first {} were read",
                                      kUserAppsPerFolder, folder, kUserAppsPerFolder));
  }
  // One slot and one cut-short flag per job, written only by the reader that took the job.
  std::vector<std::optional<report::Software>> slots(jobs.size());
  std::vector<char> cut(jobs.size(), 0);
  std::atomic<std::size_t> next{0};

  // Up to kAppReaders readers take jobs in turn, so no more conversions than that run at once.
  auto reader = [&] {
    for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1)) {
      try {
        slots[i] = readApp(c.os, ctx, jobs[i]);
      } catch (...) {
        // A bundle that cannot be read is left out, whatever the reason.
      }
      if (!slots[i] && ctx.Err()) cut[i] = 1;
    }
  };

  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(kAppReaders, jobs.size());
  for (std::size_t n = 1; n < wanted; ++n) {
    try {
      helpers.emplace_back(reader);
    } catch (const std::system_error&) {
      break;  // fewer readers still read every bundle
    }
  }
  reader();  // this task is a reader too
  for (std::thread& t : helpers) t.join();

  // The run's time ended (or it was cancelled) before every bundle was read: say how many.
  if (const auto unread = std::count(cut.begin(), cut.end(), 1); unread > 0) {
    c.problem("platform", fmt::format("applications: {} of {} bundles not read: {}", unread, jobs.size(),
                                      ctx.Err().Text()));
  }

  std::vector<report::Software> apps;
  for (auto& slot : slots) {
    if (slot) apps.push_back(std::move(*slot));
  }
  return apps;
}

report::Software appFromInfoPlist(const plist::Dict& info, const std::string& bundle_path, const std::string& scope) {
  report::Software app;
  if (auto name = nonEmptyText(info, "CFBundleDisplayName")) {
    app.Name = std::move(*name);
  } else if (auto bundle_name = nonEmptyText(info, "CFBundleName")) {
    app.Name = std::move(*bundle_name);
  } else {
    std::string_view base = bundle_path;
    if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
    if (base.ends_with(".app")) base.remove_suffix(4);
    app.Name = std::string(base);
  }
  std::string version;
  if (auto shortVersion = nonEmptyText(info, "CFBundleShortVersionString")) {
    version = std::move(*shortVersion);
  } else if (auto build = text(info, "CFBundleVersion")) {
    version = std::move(*build);
  }
  app.Version = std::string(TrimSpace(version));
  app.BundleID = text(info, "CFBundleIdentifier").value_or("");
  app.Scope = scope;
  return app;
}

}  // namespace halvorix::collect
