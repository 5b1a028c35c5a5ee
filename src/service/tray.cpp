#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "base/fs.h"
#include "base/strings.h"
#include "service/files.h"
#include "service/release.h"
#include "service/service.h"

namespace halvorix::service {

namespace {

constexpr int kStartAttempts = 5;
constexpr std::chrono::seconds kAttemptPause{1};

void say(const System& sys, std::string_view line) {
  if (sys.out) *sys.out << line << std::flush;
}

}  // namespace

std::int64_t consoleUID(const System& sys) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kStatTimeout);
  ScopedCancel release(cancel);
  ProcessOutcome outcome = sys.run(ctx, std::string(kStat), {"-f%u", std::string(kConsole)});
  if (outcome.error) return 0;
  const std::string_view text = TrimSpace(outcome.out);
  std::int64_t uid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return uid;
}

Result<void> restartTray(const System& sys, const std::string& domain) {
  const std::string target = domain + "/" + std::string(kTrayLabel);
  sys.launch({"bootout", target});
  awaitRelease(sys, target);
  Error last;
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    Launched bootstrapped = sys.launch({"bootstrap", domain, sys.paths.agentPlist});
    if (!bootstrapped.error) return {};
    last = bootstrapped.error;
    // Loaded already (a bootstrap of a loaded agent fails): starting it is enough.
    if (!sys.launch({"print", target}).error && !sys.launch({"kickstart", target}).error) return {};
    if (attempt < kStartAttempts) sys.sleep(kAttemptPause);
  }
  return Fail(last);
}

void installTray(const System& sys) {
  struct stat st {};
  if (::stat(sys.paths.trayProgram.c_str(), &st) != 0) return;
  // The agent starts this app in every person's login: only an app that no user but root can
  // change may be started that way.
  if (const std::string why = bundleUnsafe(sys.paths.trayApp, sys.paths.trayProgram, sys.owner); !why.empty()) {
    say(sys, fmt::format("The Halvorix shield is not set up in the menu bar: {}.\n", why));
    return;
  }
  if (!MakeDirAll(ParentDir(sys.paths.agentPlist), 0755)) return;
  if (!replaceFile(sys.paths.agentPlist, trayAgentPlist(sys.paths.trayProgram), 0644)) return;
  const std::int64_t uid = consoleUID(sys);
  if (uid <= 0) return;
  if (auto started = restartTray(sys, fmt::format("gui/{}", uid)); !started) {
    say(sys, fmt::format("The Halvorix shield appears in the menu bar at the next login (it could not start now: {}).\n",
                         started.error()));
    return;
  }
  say(sys, "Started the Halvorix shield in the menu bar.\n");
}

void removeTray(const System& sys) {
  if (const std::int64_t uid = consoleUID(sys); uid > 0) {
    sys.launch({"bootout", fmt::format("gui/{}/{}", uid, kTrayLabel)});
  }
  ::unlink(sys.paths.agentPlist.c_str());
  // What an install killed before its rename left beside it.
  ::unlink((sys.paths.agentPlist + ".new").c_str());
}

}  // namespace halvorix::service
