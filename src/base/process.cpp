#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/exit_watch.h"
#include "base/fd.h"
#include "base/signal_watch.h"

extern char** environ;

namespace halvorix {

namespace {

// Secrets the agent may be handed in its environment; no child ever needs them.
constexpr std::string_view kWithheld[] = {"HALVORIX_ENROL_TOKEN="};

std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    // getenv takes the first of duplicate names, so the old values must go, not merely precede.
    const std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=") || entry.starts_with("LANG=")) continue;
    if (std::any_of(std::begin(kWithheld), std::end(kWithheld),
                    [&](std::string_view name) { return entry.starts_with(name); })) {
      continue;
    }
    env.emplace_back(entry);
  }
  // Last, so that tools answer untranslated.
  env.emplace_back("LC_ALL=C");
  env.emplace_back("LANG=C");
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (auto& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

Error ExitError(int status) {
  if (WIFEXITED(status)) return errors::Errorf("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : sig == SIGTERM ? "terminated" : sig == SIGINT ? "interrupt" : nullptr;
    if (name) return errors::Errorf("signal: {}", name);
    // The C library's names begin with a capital ("Hangup"); error texts begin in lower case.
    std::string text = strsignal(sig);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return errors::Errorf("signal: {}", text);
  }
  return Error::New("exit status unknown");
}

// Reaps the child (waiting for it when block is set); true once reaped.
bool Reap(pid_t pid, int* status, bool block) {
  for (;;) {
    pid_t r = waitpid(pid, status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

ProcessOutcome RunProcess(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          OutputMode mode) {
  return RunProcess(ctx, path, args, mode, RunOptions{});
}

ProcessOutcome RunProcess(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                          OutputMode mode, const RunOptions& options) {
  ProcessOutcome outcome;
  if (Error err = ctx.Err()) {
    outcome.error = err;
    return outcome;
  }
  auto out_pipe = MakePipe();
  auto err_pipe = MakePipe();
  auto wake_pipe = MakePipe();
  if (!out_pipe || !err_pipe || !wake_pipe) {
    outcome.error = !out_pipe ? out_pipe.error() : !err_pipe ? err_pipe.error() : wake_pipe.error();
    return outcome;
  }
  fcntl(wake_pipe->write.Get(), F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe->write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, mode == OutputMode::kCombined ? out_pipe->write.Get() : err_pipe->write.Get(),
                                   2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setpgroup(&attr, 0);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP;
#if defined(__APPLE__)
  // Without pipe2, another thread's pipe is briefly inheritable; a child that kept its write end
  // would hold that thread's output open. Pass the three standard streams and nothing else.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_words;
  argv_words.push_back(path);
  argv_words.insert(argv_words.end(), args.begin(), args.end());
  std::vector<std::string> env_words = ChildEnvironment();
  auto argv = Pointers(argv_words);
  auto envp = Pointers(env_words);

  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_pipe->write.Reset();
  err_pipe->write.Reset();
  if (spawn_error != 0) {
    outcome.error = errors::FromErrno(spawn_error);
    return outcome;
  }
  outcome.started = true;

  // The callback may still run on another thread after we stop listening: it owns the write end.
  auto wake_write = std::make_shared<UniqueFd>(std::move(wake_pipe->write));
  auto stop_listening = ctx.OnDone([wake_write] {
    const char byte = 1;
    [[maybe_unused]] auto n = write(wake_write->Get(), &byte, 1);
  });

  int status = 0;
  bool reaped = false;
  bool killed = false;
  auto kill_child = [&] {
    if (killed) return;
    killed = true;
    if (options.termGrace > std::chrono::nanoseconds::zero()) {
      // The group includes the child itself; ask it alone only when it has no group of its own,
      // so that it is asked once.
      if (kill(-pid, SIGTERM) != 0) kill(pid, SIGTERM);
      const auto until = std::chrono::steady_clock::now() + options.termGrace;
      while (std::chrono::steady_clock::now() < until) {
        if (Reap(pid, &status, false)) {
          reaped = true;
          break;
        }
        usleep(10'000);
      }
    }
    // The group as well: what the program started goes too, even after the program itself left.
    kill(-pid, SIGKILL);
    if (!reaped) kill(pid, SIGKILL);
  };

  UniqueFd* streams[2] = {&out_pipe->read, &err_pipe->read};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  if (mode == OutputMode::kCombined) err_pipe->read.Reset();
  // Set up only when the streams close before the child exits, which most runs never see.
  UniqueFd exit_watch;
  bool exit_watch_tried = false;
  enum : int { kWake = 2, kSignal, kExit };
  char buffer[16384];
  while (!killed) {
    if (ctx.Err()) {
      kill_child();
      break;
    }
    pollfd fds[5];
    int count = 0;
    int index_of[5];
    for (int i = 0; i < 2; ++i) {
      if (*streams[i]) {
        fds[count] = {streams[i]->Get(), POLLIN, 0};
        index_of[count++] = i;
      }
    }
    const bool streams_open = count > 0;
    if (!streams_open) {
      if (Reap(pid, &status, false)) {
        reaped = true;
        break;
      }
      if (!exit_watch_tried) {
        exit_watch_tried = true;
        exit_watch = WatchExit(pid);
      }
      if (exit_watch) {
        fds[count] = {exit_watch.Get(), POLLIN, 0};
        index_of[count++] = kExit;
      }
    }
    fds[count] = {wake_pipe->read.Get(), POLLIN, 0};
    index_of[count++] = kWake;
    if (const int signal_fd = signal_watch::Fd(); signal_fd >= 0) {
      fds[count] = {signal_fd, POLLIN, 0};
      index_of[count++] = kSignal;
    }
    // With both streams closed and no word of the exit, look for the child now and then.
    int timeout_ms = streams_open || exit_watch ? -1 : 10;
    if (auto left = ctx.Remaining()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
      const int capped = static_cast<int>(std::min<long long>(ms, 60'000));
      timeout_ms = timeout_ms < 0 ? capped : std::min(timeout_ms, capped);
    }
    const int n = poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (n < 0 && errno != EINTR) {
      kill_child();
      break;
    }
    for (int i = 0; i < count && n > 0; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (index_of[i] == kWake) continue;  // the context ended: seen at the top
      if (index_of[i] == kSignal) {
        signal_watch::Dispatch();
        continue;
      }
      if (index_of[i] == kExit) {
        // Said once: should the reap still find nothing, looking now and then takes over.
        exit_watch.Reset();
        continue;
      }
      UniqueFd& stream = *streams[index_of[i]];
      const ssize_t got = read(stream.Get(), buffer, sizeof buffer);
      if (got > 0) {
        // Past the cap the output is read and dropped, so the program is not blocked on a full pipe.
        std::string& sink = *sinks[index_of[i]];
        const std::size_t room = sink.size() < kMaxOutput ? kMaxOutput - sink.size() : 0;
        sink.append(buffer, std::min(room, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        stream.Reset();
      }
    }
  }
  stop_listening();
  if (!reaped) Reap(pid, &status, true);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    outcome.error = ExitError(status);
  } else if (killed) {
    // The program itself succeeded, but something it started still held the output open when
    // the context ended: the output may be cut short, so this is no success.
    const Error reason = ctx.Err();
    outcome.error = reason ? reason : Error::New("output cut short");
  }
  return outcome;
}

}  // namespace halvorix
