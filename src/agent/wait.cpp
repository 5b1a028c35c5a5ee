#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "agent/loop.h"

namespace halvorix::agent {

namespace {

// What identifies the version of a file: a replacement by rename changes the inode, a write in
// place the size or the change time.
struct Version {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed = 0;
  bool operator==(const Version&) const = default;
};

Version versionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
#if defined(__APPLE__)
  const struct timespec changed = st.st_ctimespec;
#else
  const struct timespec changed = st.st_ctim;
#endif
  return {true, st.st_ino, st.st_size, static_cast<std::int64_t>(changed.tv_sec) * 1'000'000'000 + changed.tv_nsec};
}

std::array<Version, 2> enrolmentVersion(const std::string& folder) {
  auto store = config::Open(folder);
  if (!store) return {};
  return {versionOf(store->PathOf(config::kConfigFile)), versionOf(store->PathOf(config::kTokenFile))};
}

}  // namespace

bool waitForNextAttempt(const Context& ctx, const std::string& folder, Time wakeAt, bool untilEnrolmentChanges,
                        const Env& env, const ClockChanged& clockChanged) {
  const auto before = untilEnrolmentChanges ? enrolmentVersion(folder) : std::array<Version, 2>{};
  const std::chrono::nanoseconds due = env.elapsed() + (wakeAt - env.now());
  // When the attempt comes by the wall clock, as last shown to the tray app.
  Time shown = wakeAt;
  while (true) {
    const std::chrono::nanoseconds left = due - env.elapsed();
    if (left <= std::chrono::nanoseconds::zero()) return !ctx.Done();
    const Time reckoned = env.now() + left;
    if (std::chrono::abs(reckoned - shown) > std::chrono::minutes(1)) {
      shown = reckoned;
      if (clockChanged) clockChanged(left);
    }
    const auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::minutes(1));
    if (!env.sleep(ctx, step)) return false;
    if (untilEnrolmentChanges && enrolmentVersion(folder) != before) return true;
  }
}

}  // namespace halvorix::agent
