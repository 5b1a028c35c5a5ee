#include "agent/env.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "build_config.h"
#include "collect/collect.h"

namespace halvorix::agent {

namespace {

std::optional<UserEntry> lookupSystemUser(const std::string& name) {
  if (name.empty()) return std::nullopt;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return UserEntry{found->pw_uid, found->pw_dir ? found->pw_dir : ""};
}

// The process's general-purpose generator, seeded once, shared by the copies of the Env.
struct SharedRandom {
  std::mutex mu;
  std::mt19937_64 engine{std::random_device{}()};
};

// Linux's CLOCK_MONOTONIC stops while the machine is suspended and CLOCK_BOOTTIME does not. On
// macOS CLOCK_MONOTONIC is worked out from the wall clock minus the boot time, which the kernel
// shifts when the clock is set, so for a moment the two may disagree; CLOCK_MONOTONIC_RAW
// (mach_continuous_time) counts sleep and never looks at the wall clock (CLOCK_UPTIME_RAW is the
// one that stops in sleep).
std::chrono::nanoseconds elapsedIncludingSleep() {
#if defined(__APPLE__)
  constexpr clockid_t kClock = CLOCK_MONOTONIC_RAW;
#else
  constexpr clockid_t kClock = CLOCK_BOOTTIME;
#endif
  struct timespec ts {};
  ::clock_gettime(kClock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

Env systemEnv() {
  Env env;
  env.collect = [](const Context& ctx) { return collect::Collect(ctx, build::kAgentVersion); };
  env.in = &std::cin;
  env.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.unsetenv = [](const std::string& name) { ::unsetenv(name.c_str()); };
  env.lookupUser = lookupSystemUser;
  env.uid = getuid();
  env.now = Now;
  env.elapsed = elapsedIncludingSleep;
  auto random = std::make_shared<SharedRandom>();
  env.random = [random](std::int64_t n) -> std::int64_t {
    if (n <= 0) return 0;
    std::lock_guard<std::mutex> lock(random->mu);
    return std::uniform_int_distribution<std::int64_t>(0, n)(random->engine);
  };
  env.sleep = [](const Context& ctx, std::chrono::nanoseconds d) { return !ctx.SleepFor(d); };
  return env;
}

}  // namespace halvorix::agent
