// The service on a full disk: the enrolment, the status file and the log live on a tiny file
// system (full_disk.sh mounts it in a namespace of its own) that is filled after the first
// report. While it is full every save fails with a clear error, the old files stay whole, no
// temporary file stays behind and the loop keeps its usual delays; once space is freed the next
// attempt is recorded without a restart.
//
//   full_disk FOLDER   (FOLDER: an empty tmpfs of a few dozen KB)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "agent/loop.h"
#include "config/store.h"
#include "rig.h"
#include "status/status.h"

namespace halvorix::soak {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr const char* kReportPath = "/api/v1/agents/report";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file under folder (one level of sub-folders), as "name" or "sub/name".
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  auto list = [&](const std::string& dir, const std::string& prefix, auto&& self) -> void {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR && prefix.empty()) {
        self(dir + "/" + name, name + "/", self);
      } else {
        names.push_back(prefix + name);
      }
    }
    ::closedir(d);
  };
  list(folder, "", list);
  return names;
}

// Fills the file system that holds folder: whole pages, then single bytes for what is left.
bool fill(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string page(4096, 'x');
  while (::write(fd, page.data(), page.size()) > 0) {
  }
  while (::write(fd, "x", 1) > 0) {
  }
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

class FullDisk {
 public:
  explicit FullDisk(const std::string& folder) : folder_(folder), rig_(options(folder)) {}
  int Run();

 private:
  static RigOptions options(const std::string& folder) {
    RigOptions o;
    o.folder = folder;
    o.logCap = 16 * 1024;
    return o;
  }
  void fault(const std::string& what) {
    std::cout << "FAULT attempt " << attempts_.size() << ": " << what << "\n";
    ++faults_;
  }
  void onAttempt();
  void afterAttempt();
  void checkUntouched();

  // What each attempt is given, and the delay that must follow it (as without a full disk).
  struct Step {
    std::string what;
    int status;  // 0: the stand-in's own 202
    std::string retryAfter;
    nanoseconds low, high;
  };
  static std::vector<Step> steps() {
    const nanoseconds every = std::chrono::hours(4);  // the stand-in's interval, give or take 10 %
    std::vector<Step> s = {{"report accepted, disk not yet full", 0, "", every * 9 / 10, every * 11 / 10},
                           {"report accepted on a full disk", 0, "", every * 9 / 10, every * 11 / 10}};
    // Enough failures for the log to outgrow the space its last page had left.
    for (int n = 0; n < 12; ++n) {
      const nanoseconds backoff = std::min<nanoseconds>(every, std::chrono::minutes(std::int64_t{1} << n));
      s.push_back({fmt::format("500 number {} on a full disk", n + 1), 500, "", backoff, backoff});
    }
    s.push_back({"429 (Retry-After 120) on a full disk", 429, "120", 2min, 2min});
    s.push_back({"report accepted on a full disk, again", 0, "", every * 9 / 10, every * 11 / 10});
    s.push_back({"report accepted after space was freed", 0, "", every * 9 / 10, every * 11 / 10});
    return s;
  }
  const std::vector<Step> steps_ = steps();
  const std::string folder_;
  Rig rig_;
  std::vector<nanoseconds> attempts_;
  bool afterDue_ = false;
  bool full_ = false;
  std::string agentJson_, statusJson_, token_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  int faults_ = 0;
};

void FullDisk::onAttempt() {
  const nanoseconds now = rig_.World().Elapsed();
  const std::size_t n = attempts_.size();
  if (n > 0) {
    // The delays of the previous attempt, as without a full disk.
    const nanoseconds gap = now - attempts_.back();
    const Step& prev = steps_[n - 1];
    if (gap < prev.low || gap > prev.high) {
      fault(fmt::format("after \"{}\" the next attempt came after {}, not {} ... {}", prev.what, FormatDuration(gap),
                        FormatDuration(prev.low), FormatDuration(prev.high)));
    }
  }
  attempts_.push_back(now);
  if (n >= steps_.size()) return;
  const Step& step = steps_[n];
  if (step.status != 0) {
    rig_.Service().Queue({kReportPath, step.status, standin::ErrorBody("busy", "Try again later."), "application/json",
                          step.retryAfter});
  }
  afterDue_ = true;
}

// At the first sleep after each attempt: what the attempt left on disk.
void FullDisk::afterAttempt() {
  const std::size_t n = attempts_.size();
  for (const auto& name : filesIn(folder_)) {
    if (name.find(".tmp-") != std::string::npos || name.find(".new-") != std::string::npos) {
      fault("a temporary file was left behind: " + name);
    }
  }
  if (n == 1) {
    const auto read = status::Read({folder_ + "/status.json"});
    if (!read.status || read.status->State != "ok") fault("the first report did not show in the status");
    agentJson_ = readFile(folder_ + "/agent.json");
    statusJson_ = readFile(folder_ + "/status.json");
    token_ = readFile(folder_ + "/device.token");
    if (!fill(folder_ + "/filler")) fault("could not fill the file system");
    full_ = true;
    return;
  }
  if (full_) checkUntouched();
  if (full_ && n == steps_.size() - 1) {
    std::lock_guard<std::mutex> lock(mu_);
    // Each kind of save said why it failed.
    for (const char* want : {"report sent, but could not record it: ", "status for the tray app: ", "(not recorded: "}) {
      bool said = false;
      for (const auto& line : lines_) said |= line.find(want) != std::string::npos && line.find("no space left on device") != std::string::npos;
      if (!said) fault(std::string("no log line \"") + want + "... no space left on device\"");
    }
    ::unlink((folder_ + "/filler").c_str());
    full_ = false;
    return;
  }
  if (n == steps_.size()) {
    auto store = config::Open(folder_);
    auto c = store ? store->Load() : Result<config::Config>(Fail(store.error()));
    if (!c || c->LastSentAt != TruncateToSeconds(rig_.World().Now())) fault("the report after the space was freed was not recorded");
    const auto read = status::Read({folder_ + "/status.json"});
    if (!read.status || read.status->UpdatedAt != TruncateToSeconds(rig_.World().Now()) || read.status->State != "ok") {
      fault("the status was not written after the space was freed");
    }
    rig_.World().Freeze();
  }
}

// The files as they were before the disk filled: whole and unchanged.
void FullDisk::checkUntouched() {
  if (readFile(folder_ + "/agent.json") != agentJson_) fault("agent.json changed on a full disk");
  if (readFile(folder_ + "/status.json") != statusJson_) fault("status.json changed on a full disk");
  if (readFile(folder_ + "/device.token") != token_) fault("device.token changed on a full disk");
  auto store = config::Open(folder_);
  if (!store || !store->Load()) fault("agent.json does not load on a full disk");
  if (!status::Read({folder_ + "/status.json"}).status) fault("status.json does not parse on a full disk");
}

int FullDisk::Run() {
  std::string output;
  if (const int code = rig_.Enrol(output); code != 0) {
    std::cout << "full disk: the enrolment failed: " << output << "\n";
    return 1;
  }
  rig_.onAttempt = [this] { onAttempt(); };
  rig_.onSleep = [this](nanoseconds, bool loop) {
    if (loop && std::exchange(afterDue_, false)) afterAttempt();
  };
  rig_.onLogLine = [this](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.emplace_back(line);
  };
  // Time stops after ten simulated days in any case.
  rig_.World().At(std::chrono::hours(240), [this] { rig_.World().Freeze(); });
  rig_.Start();
  rig_.World().WaitUntilFrozen();
  rig_.Stop();
  if (attempts_.size() < steps_.size()) fault(fmt::format("only {} attempts", attempts_.size()));
  // Every line in the log files is whole.
  for (const std::string& path : {rig_.LogPath(), rig_.LogPath() + ".1"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("halvorix-agent ") || line.find("halvorix-agent ", 1) != std::string::npos) {
        fault("a broken line in " + path + ": " + line);
      }
    }
  }
  std::cout << fmt::format("full disk: {} attempts, {} faults\n", attempts_.size(), faults_);
  return faults_ == 0 ? 0 : 1;
}

}  // namespace
}  // namespace halvorix::soak

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: full_disk FOLDER\n";
    return 2;
  }
  halvorix::soak::FullDisk test(argv[1]);
  return test.Run();
}
