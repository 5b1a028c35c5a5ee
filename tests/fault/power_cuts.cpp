// power_cuts: kills the real halvorix-agent with SIGKILL at seeded random moments while it enrols,
// records a report's outcome, saves the scanner setting, publishes its status and rotates its
// log, all against halvorix-standin on 127.0.0.1. After each kill it checks what is on disk, runs
// `send` as the next command and checks again.
//
//   power_cuts --agent PATH --standin PATH [--kills N] [--seed S] [--keep]
//
// Exit status 0 when every check held, 1 when one failed (the seed is printed), 2 on bad usage.
#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The log cap the agent's run command uses; the log is filled to just below it so that the first
// lines of every run rotate it.
constexpr std::size_t kLogCap = 1 << 20;

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteWhole(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Trim(std::string s) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && space(s.back())) s.pop_back();
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
  return s;
}

std::string Sha256Hex(const std::string& bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// A child process with its outputs in files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  // Whether it has ended by itself (without waiting).
  bool Ended() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }
  int Wait() {
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return *status_;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // The exit code, or 128 + signal.
  int Code() {
    const int s = Wait();
    return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Counts the changes of names and contents in a few folders, to kill a command right after its
// n-th change: that lands kills inside the short windows between the steps of a save.
class Watch {
 public:
  explicit Watch(const std::vector<fs::path>& folders) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& f : folders) {
      inotify_add_watch(fd_, f.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    }
  }
  ~Watch() { ::close(fd_); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // Waits at most timeout for more changes; returns how many have been seen in all.
  int WaitForMore(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
      alignas(inotify_event) char buffer[8192];
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          ++seen_;
          at += sizeof(inotify_event) + event->len;
        }
      }
    }
    return seen_;
  }

 private:
  int fd_;
  int seen_ = 0;
};

enum class Phase { kEnrol, kEnrolForce, kSend, kScanner, kRun };
constexpr std::array<Phase, 5> kPhases{Phase::kEnrol, Phase::kEnrolForce, Phase::kSend, Phase::kScanner, Phase::kRun};

std::string NameOf(Phase p) {
  switch (p) {
    case Phase::kEnrol: return "enrol";
    case Phase::kEnrolForce: return "enrol -force";
    case Phase::kSend: return "send";
    case Phase::kScanner: return "scanner";
    case Phase::kRun: return "run (status, log)";
  }
  return "?";
}

struct PhaseCounts {
  int kills = 0;          // killed while running
  int endedFirst = 0;     // had already ended when the kill came
  int leftWork = 0;       // the kill left a temporary or side file for the next command
  int byChange = 0;       // kills right after a chosen change in the folders
  std::chrono::microseconds measured{};  // the command's duration without a kill
  int changes = 1;                       // the changes it makes in the folders without a kill
};

// The enrolment as it stands on disk: the record and the token that goes with it, through the
// side file when a killed save must still be finished.
struct Pair {
  std::string deviceId;
  std::string tokenHash;  // never the token itself
  bool viaSideFile = false;
};

class Runner {
 public:
  Runner(std::string agent, std::string standin, fs::path work, std::uint64_t seed)
      : agent_(std::move(agent)), standin_(std::move(standin)), work_(std::move(work)), random_(seed) {}

  bool Setup();
  void Kill(int index);
  void Summary(std::uint64_t seed, double seconds) const;
  int failures() const { return failures_; }
  ~Runner() {
    if (service_) {
      service_->Signal(SIGTERM);
      service_->Wait();
    }
  }

 private:
  fs::path Cfg() const { return work_ / "agent"; }
  fs::path Fresh() const { return work_ / "fresh"; }
  fs::path LogPath() const { return work_ / "logs" / "agent.log"; }
  std::vector<std::string> CommandFor(Phase p);
  // Runs a command to its end; returns its exit code.
  int RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 60s);
  // Starts run and waits for its first pass to end; returns false when it did not in time.
  bool RunOnePass(const fs::path& cfg);
  std::chrono::microseconds Measure(Phase p);
  void PrepareLog();
  void PrepareFolders(Phase p);
  std::vector<fs::path> WatchedFor(Phase p) const;
  void Fail(int index, Phase p, const std::string& what);

  // The checks: every file is whole and the pair agrees (or can be finished).
  std::optional<Pair> CheckFolder(int index, Phase p, const fs::path& cfg, bool mustBeEnrolled);
  void CheckLog(int index, Phase p);
  void CheckNoLeftovers(int index, Phase p, const fs::path& folder);
  bool LeftWork(const fs::path& folder) const;
  // The device the stand-in saw in the last report request, from its output.
  std::string LastReportingDevice();

  std::string agent_, standin_;
  fs::path work_;
  std::mt19937_64 random_;
  std::unique_ptr<Child> service_;
  std::string url_;
  std::size_t standinSeen_ = 0;
  std::map<Phase, PhaseCounts> counts_;
  bool scannerOn_ = false;
  std::string logFill_, olderLog_;
  int filesChecked_ = 0;
  int failures_ = 0;
  std::vector<std::string> problems_;
};

void Runner::Fail(int index, Phase p, const std::string& what) {
  ++failures_;
  if (problems_.size() < 20) problems_.push_back(fmt::format("kill {} ({}): {}", index, NameOf(p), what));
}

std::vector<std::string> Runner::CommandFor(Phase p) {
  const std::string token = (work_ / "enrol.token").string();
  switch (p) {
    case Phase::kEnrol:
      return {agent_, "enrol", "-server", url_, "-token-file", token, "-config-dir", Fresh().string()};
    case Phase::kEnrolForce:
      return {agent_, "enrol", "-force", "-server", url_, "-token-file", token, "-config-dir", Cfg().string()};
    case Phase::kSend:
      return {agent_, "send", "-config-dir", Cfg().string()};
    case Phase::kScanner:
      scannerOn_ = !scannerOn_;
      return {agent_, "scanner", scannerOn_ ? "enable" : "disable", "-config-dir", Cfg().string()};
    case Phase::kRun:
      return {agent_, "run", "-config-dir", Cfg().string(), "-log-file", LogPath().string()};
  }
  return {};
}

int Runner::RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  Child child(argv, work_ / "out.txt", work_ / "err.txt");
  if (!child.Started()) return -1;
  const auto until = Clock::now() + limit;
  while (!child.Ended() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  if (!child.Ended()) child.Signal(SIGKILL);
  return child.Code();
}

bool Runner::RunOnePass(const fs::path& cfg) {
  const fs::path log = work_ / "pass.log";
  fs::remove(log);
  Child child({agent_, "run", "-config-dir", cfg.string(), "-log-file", log.string()}, work_ / "out.txt",
              work_ / "err.txt");
  const auto until = Clock::now() + 60s;
  while (Clock::now() < until && !child.Ended()) {
    if (ReadWhole(log).value_or("").find("next attempt in ") != std::string::npos) break;
    std::this_thread::sleep_for(1ms);
  }
  child.Signal(SIGTERM);
  return child.Code() == 0;
}

void Runner::PrepareLog() {
  fs::create_directories(LogPath().parent_path());
  WriteWhole(LogPath(), logFill_);
  WriteWhole(LogPath().string() + ".1", olderLog_);
}

void Runner::PrepareFolders(Phase p) {
  if (p == Phase::kEnrol) {
    // Made beforehand (as the agent would make it) so that it can be watched from the start.
    fs::remove_all(Fresh());
    fs::create_directory(Fresh());
    fs::permissions(Fresh(), fs::perms::owner_all);
  }
  if (p == Phase::kRun) PrepareLog();
}

std::vector<fs::path> Runner::WatchedFor(Phase p) const {
  if (p == Phase::kEnrol) return {Fresh()};
  if (p == Phase::kRun) return {Cfg(), LogPath().parent_path()};
  return {Cfg()};
}

std::chrono::microseconds Runner::Measure(Phase p) {
  std::vector<std::chrono::microseconds> took;
  for (int i = 0; i < 3; ++i) {
    PrepareFolders(p);
    Watch watch(WatchedFor(p));
    const auto argv = CommandFor(p);
    const auto start = Clock::now();
    if (p == Phase::kRun) {
      // The first pass ends with its status written and "next attempt in" logged.
      Child child(argv, work_ / "out.txt", work_ / "err.txt");
      while (Clock::now() - start < 60s && !child.Ended()) {
        if (ReadWhole(LogPath()).value_or("").find("next attempt in ") != std::string::npos) break;
        std::this_thread::sleep_for(200us);
      }
      took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
      counts_[p].changes = std::max(counts_[p].changes, watch.WaitForMore(0ms));
      child.Signal(SIGTERM);
      child.Wait();
    } else {
      (void)RunToEnd(argv);
      took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
      counts_[p].changes = std::max(counts_[p].changes, watch.WaitForMore(0ms));
    }
  }
  std::sort(took.begin(), took.end());
  return took[1];
}

bool Runner::Setup() {
  fs::create_directories(work_);
  service_ = std::make_unique<Child>(
      std::vector<std::string>{standin_, "-port-file", (work_ / "url").string(), "-token-file",
                               (work_ / "enrol.token").string(), "-reusable"},
      work_ / "standin.txt", work_ / "standin.err");
  const auto until = Clock::now() + 30s;
  while (Clock::now() < until && Trim(ReadWhole(work_ / "url").value_or("")).empty()) std::this_thread::sleep_for(10ms);
  url_ = Trim(ReadWhole(work_ / "url").value_or(""));
  if (url_.empty()) {
    std::cerr << "power_cuts: the stand-in did not start\n";
    return false;
  }
  logFill_ = std::string(kLogCap - 8, 'x') + "\n";
  olderLog_ = "the older generation\n";
  if (const int code = RunToEnd(CommandFor(Phase::kEnrolForce)); code != 0) {
    std::cerr << "power_cuts: the first enrolment failed with exit code " << code << "\n";
    return false;
  }
  for (Phase p : kPhases) counts_[p].measured = Measure(p);
  return true;
}

std::string Runner::LastReportingDevice() {
  const std::string text = ReadWhole(work_ / "standin.txt").value_or("");
  std::string device;
  std::istringstream lines(text.substr(std::min(standinSeen_, text.size())));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("POST /api/v1/agents/report -> 202 (device ") == std::string::npos) continue;
    const std::size_t at = line.find("(device ") + 8;
    device = line.substr(at, line.find(',', at) - at);
  }
  standinSeen_ = text.size();
  return device;
}

std::optional<Pair> Runner::CheckFolder(int index, Phase p, const fs::path& cfg, bool mustBeEnrolled) {
  const auto record = ReadWhole(cfg / "agent.json");
  const auto token = ReadWhole(cfg / "device.token");
  const auto side = ReadWhole(cfg / "device.token.new");
  filesChecked_ += 3;
  for (const char* name : {"scanner.json", "status.json"}) {
    const auto bytes = ReadWhole(cfg / name);
    if (!bytes) continue;
    ++filesChecked_;
    const auto doc = nlohmann::json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) Fail(index, p, fmt::format("{} is torn or empty ({} bytes)", name, bytes->size()));
  }
  if (token && Trim(*token).empty()) Fail(index, p, "device.token is empty");
  if (side && Trim(*side).empty()) Fail(index, p, "device.token.new is empty");
  if (!record) {
    if (mustBeEnrolled) Fail(index, p, "agent.json is gone: the enrolment was lost");
    return std::nullopt;
  }
  const auto doc = nlohmann::json::parse(*record, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    Fail(index, p, fmt::format("agent.json is torn or empty ({} bytes)", record->size()));
    return std::nullopt;
  }
  Pair pair;
  pair.deviceId = doc.value("device_id", "");
  const std::string fingerprint = doc.value("token_sha256", "");
  if (pair.deviceId.empty() || doc.value("server", "") != url_) Fail(index, p, "agent.json is incomplete");
  if (fingerprint.empty()) {
    Fail(index, p, "agent.json carries no token fingerprint");
    return std::nullopt;
  }
  if (token && Sha256Hex(Trim(*token)) == fingerprint) {
    pair.tokenHash = fingerprint;
  } else if (side && Sha256Hex(Trim(*side)) == fingerprint) {
    pair.tokenHash = fingerprint;
    pair.viaSideFile = true;
  } else {
    Fail(index, p, token ? "agent.json and device.token disagree, and no side file finishes the pair"
                         : "agent.json has no device token");
    return std::nullopt;
  }
  return pair;
}

void Runner::CheckLog(int index, Phase p) {
  const std::string live = ReadWhole(LogPath()).value_or("");
  const std::string older = ReadWhole(LogPath().string() + ".1").value_or("");
  filesChecked_ += 2;
  std::string added;
  if (older == olderLog_ && live.starts_with(logFill_)) {
    added = live.substr(logFill_.size());  // not rotated (yet)
  } else if (older == logFill_) {
    added = live;  // rotated: the full file moved aside whole
  } else {
    Fail(index, p, fmt::format("the log's generations are neither the old nor the rotated ones ({} and {} bytes)",
                               live.size(), older.size()));
    return;
  }
  std::istringstream lines(added);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("halvorix-agent ")) Fail(index, p, "the log holds a torn line");
  }
}

bool Runner::LeftWork(const fs::path& folder) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp-") || name.find(".new") != std::string::npos) return true;
  }
  return false;
}

void Runner::CheckNoLeftovers(int index, Phase p, const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp-") || name.find(".new") != std::string::npos) {
      Fail(index, p, fmt::format("{} stayed in {} after the next command", name, folder.filename().string()));
    }
  }
}

void Runner::Kill(int index) {
  const Phase p = kPhases[index % kPhases.size()];
  PhaseCounts& counts = counts_[p];
  const fs::path cfg = p == Phase::kEnrol ? Fresh() : Cfg();
  PrepareFolders(p);
  const std::optional<Pair> before = CheckFolder(index, p, cfg, p != Phase::kEnrol);

  // A third of the kills come at a random moment of the command's usual duration; the others
  // right after a random one of the changes it makes in its folders (and a random few
  // microseconds), which is where the saves are.
  const bool byChange = random_() % 3 != 0;
  const auto delay = std::chrono::microseconds(static_cast<long>(random_() % (counts.measured.count() + 1)));
  const int change = 1 + static_cast<int>(random_() % static_cast<std::uint64_t>(counts.changes));
  const auto after_change = std::chrono::microseconds(static_cast<long>(random_() % 300));
  {
    Watch watch(WatchedFor(p));
    Child child(CommandFor(p), work_ / "out.txt", work_ / "err.txt");
    if (byChange) {
      const auto until = Clock::now() + 60s;
      while (Clock::now() < until && !child.Ended() && watch.WaitForMore(1ms) < change) {
      }
      std::this_thread::sleep_for(after_change);
    } else {
      std::this_thread::sleep_for(delay);
    }
    if (byChange) ++counts.byChange;
    if (child.Ended()) {
      ++counts.endedFirst;
    } else {
      child.Signal(SIGKILL);
      ++counts.kills;
    }
    child.Wait();
  }
  if (LeftWork(cfg) || (p == Phase::kRun && LeftWork(LogPath().parent_path()))) ++counts.leftWork;

  const std::optional<Pair> after = CheckFolder(index, p, cfg, p != Phase::kEnrol);
  if (p == Phase::kRun) CheckLog(index, p);
  if (before && after && (after->deviceId != before->deviceId || after->tokenHash != before->tokenHash)) {
    if (p != Phase::kEnrolForce) Fail(index, p, "the enrolment changed without an enrolment");
    if (after->deviceId == before->deviceId || after->tokenHash == before->tokenHash) {
      Fail(index, p, "the enrolment mixes the old one and the new one");
    }
  }

  // The next command works and leaves nothing behind.
  const int code = RunToEnd({agent_, "send", "-config-dir", cfg.string()});
  if (after && code != 0) Fail(index, p, fmt::format("the next send exited with {}", code));
  if (!after && code != 3) Fail(index, p, fmt::format("send without an enrolment exited with {}, not 3", code));
  if (after) {
    const std::optional<Pair> finished = CheckFolder(index, p, cfg, true);
    if (finished && (finished->deviceId != after->deviceId || finished->tokenHash != after->tokenHash)) {
      Fail(index, p, "the next command did not finish the enrolment the kill left");
    }
    if (finished && finished->viaSideFile) Fail(index, p, "the next command left the new token in the side file");
    const std::string device = LastReportingDevice();
    if (finished && device != finished->deviceId) {
      Fail(index, p, fmt::format("the report came with {}'s token for the enrolment of {}", device, finished->deviceId));
    }
  }
  if (p == Phase::kRun && !RunOnePass(cfg)) Fail(index, p, "the next run did not finish its first pass");
  CheckNoLeftovers(index, p, cfg);
  if (p == Phase::kRun) CheckNoLeftovers(index, p, LogPath().parent_path());
  (void)LastReportingDevice();
}

void Runner::Summary(std::uint64_t seed, double seconds) const {
  int kills = 0, ended = 0, work = 0;
  for (const auto& [p, c] : counts_) {
    kills += c.kills;
    ended += c.endedFirst;
    work += c.leftWork;
  }
  std::cout << fmt::format("power_cuts: seed {}, {} kills ({} more runs had ended before their kill) in {:.1f} s\n",
                           seed, kills, ended, seconds);
  std::cout << fmt::format("  {:<20} {:>7} {:>12} {:>10} {:>10} {:>8} {:>12}\n", "phase", "killed", "ended first",
                           "left work", "by change", "changes", "usual time");
  for (Phase p : kPhases) {
    const auto it = counts_.find(p);
    if (it == counts_.end()) continue;
    const PhaseCounts& c = it->second;
    std::cout << fmt::format("  {:<20} {:>7} {:>12} {:>10} {:>10} {:>8} {:>9.1f} ms\n", NameOf(p), c.kills,
                             c.endedFirst, c.leftWork, c.byChange, c.changes, c.measured.count() / 1000.0);
  }
  std::cout << fmt::format("  files checked: {}, kills that left work for the next command: {}\n", filesChecked_, work);
  std::cout << fmt::format("  failures: {}\n", failures_);
  for (const auto& problem : problems_) std::cout << "  FAIL " << problem << "\n";
  if (failures_ > 0) std::cout << fmt::format("  (repeat with --seed {})\n", seed);
}

int Usage() {
  std::cerr << "usage: power_cuts --agent PATH --standin PATH [--kills N] [--seed S] [--keep]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string agent, standin;
  int kills = 100;
  std::uint64_t seed = std::random_device{}();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--agent" && hasValue) {
      agent = argv[++i];
    } else if (arg == "--standin" && hasValue) {
      standin = argv[++i];
    } else if (arg == "--kills" && hasValue) {
      kills = std::atoi(argv[++i]);
    } else if (arg == "--seed" && hasValue) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--keep") {
      keep = true;
    } else {
      return Usage();
    }
  }
  if (agent.empty() || standin.empty() || kills < 1) return Usage();
  std::signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/power-cuts.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::cerr << "power_cuts: mkdtemp failed\n";
    return 1;
  }
  const fs::path work = pattern;
  int failures = 0;
  {
    Runner runner(agent, standin, work, seed);
    if (!runner.Setup()) {
      std::cerr << "power_cuts: seed " << seed << ", work folder " << work << "\n";
      return 1;
    }
    const auto start = Clock::now();
    for (int i = 0; i < kills; ++i) runner.Kill(i);
    runner.Summary(seed, std::chrono::duration<double>(Clock::now() - start).count());
    failures = runner.failures();
  }
  if (keep || failures > 0) {
    std::cout << "  work folder kept: " << work.string() << "\n";
  } else {
    fs::remove_all(work);
  }
  return failures == 0 ? 0 : 1;
}
