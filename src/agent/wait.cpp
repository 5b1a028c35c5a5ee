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
                        const Env& env) {
  const auto before = untilEnrolmentChanges ? enrolmentVersion(folder) : std::array<Version, 2>{};
  // The sleeps' clock stops while the machine sleeps, and the wall clock may be set back: the
  // wait ends by whichever of the two says the time has passed.
  std::chrono::nanoseconds unslept = wakeAt - env.now();
  while (true) {
    const std::chrono::nanoseconds left = std::min(wakeAt - env.now(), unslept);
    if (left <= std::chrono::nanoseconds::zero()) return !ctx.Done();
    const auto step = std::min<std::chrono::nanoseconds>(left, std::chrono::minutes(1));
    if (!env.sleep(ctx, step)) return false;
    unslept -= step;
    if (untilEnrolmentChanges && enrolmentVersion(folder) != before) return true;
  }
}

}  // namespace halvorix::agent
