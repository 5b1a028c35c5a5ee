#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/commands.h"
#include "agent/loop.h"
#include "agent/scanner_cmds.h"
#include "base/flags.h"
#include "base/memory.h"
#include "base/signals.h"
#include "build_config.h"
#include "logfile/file.h"
#include "status/publish.h"

namespace halvorix::agent {

namespace {

// How long the service waits at its end for a scan to stop.
constexpr std::chrono::seconds kScannerGrace{5};

// The end of a task, marked by the task and awaited with a bound by its starter.
class TaskEnd {
 public:
  void Mark() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
    }
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::nanoseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, bound, [this] { return ended_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace

void loop(const Context& ctx, const std::string& folder, const Logger& log, const Env& env) {
  // The scanner's schedule starts here, as a task of its own sharing ctx, folder and log; the
  // loop never waits for it. (runLoop starts it, so that tests of this loop with their own
  // clocks and waits run the loop alone.)

  LoopState state;
  while (true) {
    const NextAttempt next = once(ctx, folder, log, state, env);
    if (ctx.Done()) break;
    const Time now = env.now();
    status::publishStatus(folder, now, next.delay, false, log, next.problem);
    log.Print("next attempt in " + FormatDuration(std::chrono::round<std::chrono::seconds>(next.delay)));
    // What the pass freed would otherwise stay with the process through the long wait.
    ReturnFreeMemory();
    // The wait keeps its length when the wall clock is set; the tray app is told the new time.
    auto clockChanged = [&](std::chrono::nanoseconds left) {
      log.Print("the clock changed; next attempt in " + FormatDuration(std::chrono::round<std::chrono::seconds>(left)));
      status::publishStatus(folder, env.now(), left, false, log, next.problem);
    };
    if (!waitForNextAttempt(ctx, folder, now + next.delay, next.untilEnrolmentChanges, env, clockChanged)) break;
  }
  status::publishStatus(folder, env.now(), std::chrono::nanoseconds::zero(), true, log);
  log.Print("stopped");
}

int runLoop(const Args& args, std::ostream&, std::ostream& err, const Env& env) {
  FlagSet flags("run");
  std::string folder, logPath;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  flags.String(&logPath, "log-file", "write the log to this file (kept to about 2 MB) instead of standard error");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  std::shared_ptr<logfile::File> file;
  if (!logPath.empty()) {
    auto opened = logfile::File::Open(logPath, 1 << 20);
    if (!opened) {
      err << "open the log: " << opened.error().Text() << "\n";
      return kExitFailed;
    }
    file = *opened;
  }
  const Logger log = file ? Logger(logfile::SinkFor(file)) : Logger::ToStream(err);

  auto [ctx, stopListening] = NotifyContext(Context::Background(), {SIGINT, SIGTERM});
  log.Printf("started, version {}", build::kAgentVersion);
  // The scanner's schedule: its own task with the same context, folder, log and surroundings.
  auto finished = std::make_shared<TaskEnd>();
  std::thread scanner([ctx = ctx, folder, log, env, finished] {
    scannerLoop(ctx, folder, log, env);
    finished->Mark();
  });
  loop(ctx, folder, log, env);
  stopListening();
  // The loop ends only when ctx does, so a scan under way is winding down: its last lines
  // belong in the log. One that takes too long is left behind; main ends the process without
  // running anything it might still use.
  if (finished->WaitFor(kScannerGrace)) {
    scanner.join();
  } else {
    log.Print("scanner: not waiting any longer for the scan to stop");
    scanner.detach();
  }
  if (file) (void)file->Close();
  return kExitOK;
}

}  // namespace halvorix::agent
