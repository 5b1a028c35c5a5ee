// A month of the background service in minutes: the report loop and the scanner's schedule run
// on simulated time against the stand-in, which answers from a seeded random mix of good and bad
// answers, outages and a revoked token that an administrator later replaces. After every attempt
// the program checks the wait against the delay rules and the status file against agent.json;
// once a simulated day it measures open files and memory and checks the log.
//
//   soak [--days N] [--seed S] [--request-limit-ms M] [--summary] [--keep]
//
// Exit status 0 when every check held, 1 otherwise (the seed is printed either way).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/loop.h"
#include "config/store.h"
#include "process_figures.h"
#include "rig.h"
#include "status/status.h"

namespace halvorix::soak {
namespace {

using namespace std::chrono_literals;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The sanitizers bring allocators of their own, whose resident memory says nothing of ours.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif
constexpr const char* kReportPath = "/api/v1/agents/report";
constexpr const char* kScannerPath = "/api/v1/agents/scanner";
constexpr std::int64_t kEnrolledEvery = 14400;  // the stand-in's report_every_seconds

struct Options {
  int days = 3;
  std::uint64_t seed = 0;
  std::chrono::milliseconds requestLimit{2000};
  bool summary = false;
  bool keep = false;  // keep the folder even when every check held
};

// What one report attempt was given, and what the delay rules allow before the next.
struct Attempt {
  nanoseconds at{};
  std::string kind;
  std::string detail;  // the Retry-After header or the new interval
  nanoseconds low{}, high{};
  bool revoked = false;  // the wait may end early when the machine is enrolled again
};

struct Kind {
  const char* name;
  int weight;
};

// The mix of answers a report attempt gets while the service is reachable and the token good.
constexpr Kind kKinds[] = {
    {"202", 40},          {"202 new interval", 8}, {"429/503 hint", 10}, {"429/503 hint ignored", 6},
    {"500", 8},           {"slow", 4},             {"malformed", 4},     {"reset", 4},
    {"outage begins", 2}, {"401", 2},
};

// Retry-After headers the client reads as a wait, and the delay the rules make of them.
struct Hint {
  const char* header;
  nanoseconds delay;
};
constexpr Hint kHints[] = {{"1", 1min},   {"120", 2min},       {"3600", 1h},
                           {"90000", 24h}, {"99999999999", 24h}, {"99999999999999999999999", 24h}};
// Retry-After headers the client does not read as a wait: the usual back-off applies.
const char* const kIgnoredHints[] = {"Wed, 21 Oct 2015 07:28:00 GMT", "Fri, 31 Dec 9999 23:59:59 GMT",
                                     "Thu, 01 Jan 2037 00:00:00 GMT", "-5", "soon", "1.5", ""};
// New intervals in the report answer, in seconds (the agent keeps them to 15 min ... 24 h).
constexpr std::int64_t kIntervals[] = {900, 3600, 14400, 86400, 60, 10'000'000};

class Soak {
 public:
  Soak(const Options& options, const std::string& folder)
      : options_(options), rig_(rigOptions(options, folder, this)), rng_(options.seed) {}

  int Run();

 private:
  static RigOptions rigOptions(const Options& o, const std::string& folder, Soak* soak) {
    RigOptions r;
    r.folder = folder;
    r.onRequest = [soak](const standin::Request& req) {
      if (req.path == kScannerPath && req.scripted) {
        --soak->scannerPending_;
        soak->scannerTaken_ = true;
      }
    };
    r.seed = o.seed;
    r.requestLimit = o.requestLimit;
    return r;
  }

  void fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (faults_.size() < 50) faults_.push_back(fmt::format("day {:.2f}: {}", dayOf(rig_.World().Elapsed()), what));
    ++faultCount_;
  }
  static double dayOf(nanoseconds t) { return std::chrono::duration<double, std::ratio<86400>>(t).count(); }
  std::int64_t pick(std::int64_t n) { return std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng_); }
  nanoseconds intervalNow() const {
    return seconds(std::clamp<std::int64_t>(every_ <= 0 ? kEnrolledEvery : every_, 900, 86400));
  }
  nanoseconds failed() { return std::min(intervalNow(), agent::backoff(failures_++)); }

  void onAttempt();
  std::string chooseKind();
  void checkStatus();
  void onScannerSleep(nanoseconds d);
  void scriptScanner();
  void reenrol();
  void endOfDay(int day);
  void checkLog();
  void checkNoToken();
  void printSummary(double realSeconds);

  const Options options_;
  Rig rig_;
  std::mt19937_64 rng_;
  // The report loop and the scanner's schedule may be awake at the same simulated moment: their
  // hooks share the model below (the random engine, the revocation) and take turns on it.
  std::mutex model_;
  std::mutex mu_;
  std::vector<std::string> faults_;
  std::int64_t faultCount_ = 0;

  // The model of the loop's state that the delay rules need.
  std::int64_t every_ = kEnrolledEvery;
  std::int64_t failures_ = 0;
  bool revoked_ = false;
  std::optional<nanoseconds> reenrolledAt_;
  std::vector<Attempt> attempts_;
  std::vector<std::string> deck_;
  // The hints and intervals are taken in turn, so that each comes up.
  std::size_t hints_ = 0, ignoredHints_ = 0, intervals_ = 0;
  bool statusDue_ = false;
  std::optional<Time> shownNext_;  // the status file's next attempt
  nanoseconds longestWaitError_{0};
  std::map<std::string, int> kinds_;

  // The scanner's schedule.
  std::atomic<int> scannerPending_{0};  // scripted scanner answers not yet taken
  std::atomic<bool> scannerTaken_{false};  // the last check took one
  std::optional<nanoseconds> scannerExpect_;
  std::map<std::string, int> scannerKinds_;
  int scannerChecks_ = 0;

  std::map<int, std::map<std::string, int>> answersByDay_;  // day -> "path status" -> count
  std::vector<int> attemptsPerDay_, scannerChecksPerDay_;
  std::map<int, ProcessFigures> figures_;
  int reenrolments_ = 0, outages_ = 0;
};

std::string Soak::chooseKind() {
  if (rig_.Door().Refusing()) return "refused";
  if (revoked_) return "401 again";
  // Drawn from a shuffled deck with each kind weight times, so that every kind comes up in a month.
  if (deck_.empty()) {
    for (const Kind& k : kKinds) deck_.insert(deck_.end(), k.weight, k.name);
    std::shuffle(deck_.begin(), deck_.end(), rng_);
  }
  std::string kind = deck_.back();
  deck_.pop_back();
  return kind;
}

void Soak::onAttempt() {
  const nanoseconds now = rig_.World().Elapsed();
  auto& service = rig_.Service();
  service.Release();  // a slow answer still held back from an earlier attempt
  if (!attempts_.empty()) {
    const Attempt& prev = attempts_.back();
    const nanoseconds gap = now - prev.at;
    nanoseconds low = prev.low, high = prev.high;
    const bool endedByEnrolment = prev.revoked && reenrolledAt_ && *reenrolledAt_ >= prev.at && *reenrolledAt_ < prev.at + 24h;
    if (endedByEnrolment) low = *reenrolledAt_ - prev.at, high = low + 1min;
    if (gap < low || gap > high) {
      fault(fmt::format("after \"{}{}\" the next attempt came after {}, the rules allow {} ... {}", prev.kind, prev.detail,
                        FormatDuration(gap), FormatDuration(low), FormatDuration(high)));
    }
    if (shownNext_) {
      const nanoseconds error = std::chrono::abs(rig_.World().Now() - *shownNext_);
      if (!endedByEnrolment) {
        longestWaitError_ = std::max(longestWaitError_, error);
        if (error > 1s) fault("the attempt came " + FormatDuration(error) + " away from the status file's time");
      }
    }
  }
  if (reenrolledAt_) every_ = kEnrolledEvery, reenrolledAt_.reset();

  Attempt a;
  a.at = now;
  a.kind = chooseKind();
  ++kinds_[a.kind];
  const std::string& k = a.kind;
  auto exactly = [&](nanoseconds d) { a.low = a.high = d; };
  service.SetNextReportIn(0);
  if (k == "202") {
    failures_ = 0;
    a.low = intervalNow() * 9 / 10, a.high = intervalNow() * 11 / 10;
  } else if (k == "202 new interval") {
    failures_ = 0;
    every_ = kIntervals[intervals_++ % std::size(kIntervals)];
    service.SetNextReportIn(every_);
    a.detail = fmt::format(" {}", every_);
    a.low = intervalNow() * 9 / 10, a.high = intervalNow() * 11 / 10;
  } else if (k == "429/503 hint") {
    const Hint& h = kHints[hints_++ % std::size(kHints)];
    a.detail = fmt::format(" {}", h.header);
    service.Queue({kReportPath, pick(2) ? 429 : 503, standin::ErrorBody("slow_down", "Try again later."),
                   "application/json", h.header});
    exactly(h.delay);
  } else if (k == "429/503 hint ignored") {
    const char* header = kIgnoredHints[ignoredHints_++ % std::size(kIgnoredHints)];
    a.detail = fmt::format(" \"{}\"", header);
    service.Queue({kReportPath, pick(2) ? 429 : 503, standin::ErrorBody("slow_down", "Try again later."),
                   "application/json", header});
    exactly(failed());
  } else if (k == "500") {
    service.Queue({kReportPath, 500, standin::ErrorBody("internal", "Something broke.")});
    exactly(failed());
  } else if (k == "slow") {
    standin::Answer slow{kReportPath, 202, R"({"accepted":true})"};
    slow.delay = options_.requestLimit + 3s;
    service.Queue(slow);
    exactly(failed());
  } else if (k == "malformed") {
    service.Queue({kReportPath, 202, R"({"accepted":tr)"});
    exactly(failed());
  } else if (k == "reset") {
    rig_.Door().ResetNext();
    exactly(failed());
  } else if (k == "outage begins") {
    ++outages_;
    rig_.Door().Refuse();
    rig_.World().At(now + 24h, [this] { rig_.Door().Admit(); });
    exactly(failed());
  } else if (k == "refused") {
    exactly(failed());
  } else if (k == "401" || k == "401 again") {
    if (!revoked_) {
      revoked_ = true;
      service.RevokeDevices();
      rig_.World().At(now + hours(1 + pick(30)), [this] { reenrol(); });
    }
    a.revoked = true;
    exactly(24h);
  }
  attempts_.push_back(a);
  statusDue_ = true;
}

// An administrator enrols the machine again (when the service can be reached).
void Soak::reenrol() {
  if (rig_.Door().Refusing()) {
    rig_.World().At(rig_.World().Elapsed() + 1h, [this] { reenrol(); });
    return;
  }
  std::string output;
  const int code = rig_.Enrol(output);
  if (code != 0) fault(fmt::format("enrolling again failed ({}): {}", code, output));
  if (output.find(rig_.Options().tokenMarker) != std::string::npos) fault("the enrol command showed a token");
  revoked_ = false;
  reenrolledAt_ = rig_.World().Elapsed();
  ++reenrolments_;
}

// The status file as the loop left it after an attempt, against agent.json and the attempt.
void Soak::checkStatus() {
  const Attempt& a = attempts_.back();
  auto store = config::Open(rig_.Options().folder);
  auto config = store ? store->Load() : Result<config::Config>(Fail(store.error()));
  const auto read = status::Read({rig_.Options().folder + "/status.json"});
  if (!read.status) return fault("status.json does not parse: " + read.err.Text());
  if (!config) return fault("agent.json does not load: " + config.error().Text());
  const status::Status& s = *read.status;
  const bool sent = a.kind == "202" || a.kind == "202 new interval";
  const std::string want = sent ? "ok" : "error";
  if (s.State != want) fault(fmt::format("after \"{}\" the status says {}, not {}", a.kind, s.State, want));
  if (s.LastSentAt != config->LastSentAt) fault("the status's last sent time differs from agent.json's");
  if (sent && config->LastSentAt != TruncateToSeconds(rig_.World().Now())) fault("agent.json's last sent time is not the attempt's");
  if (!sent && (config->LastErrorAt != TruncateToSeconds(rig_.World().Now()) || s.LastError != config->LastError)) {
    fault("the status's or agent.json's last error is not the attempt's");
  }
  if (s.UpdatedAt != TruncateToSeconds(rig_.World().Now())) fault("the status was not written after the attempt");
  if (!s.NextAttemptAt) return fault("the status shows no next attempt");
  const nanoseconds shown = *s.NextAttemptAt - s.UpdatedAt;
  if (shown < a.low - 1s || shown > a.high + 1s) {
    fault(fmt::format("after \"{}\" the status shows the next attempt in {}", a.kind, FormatDuration(shown)));
  }
  shownNext_ = s.NextAttemptAt;
}

// Scanner settings the service changes now and then, and its refusals; no subnet is ever
// given, so nothing is scanned (a scan would probe private addresses outside loopback).
void Soak::scriptScanner() {
  const std::int64_t r = pick(20);
  std::string kind;
  standin::Answer answer{kScannerPath, 200};
  nanoseconds expect = 15min;
  auto body = [&](bool on, int every, const std::string& requested) {
    return fmt::format(R"({{"enabled":{},"subnets":[],"every_hours":{},"scan_requested_at":{},"scan_path":"/api/v1/agents/scans"}})",
                       on ? "true" : "false", every, requested);
  };
  if (r < 8) return;  // the stand-in's own answer: switched off
  if (r < 12) {
    kind = "settings changed";
    answer.body = body(pick(2) == 1, static_cast<int>(pick(800)) - 20, "null");
  } else if (r < 14) {
    kind = "scan requested";
    answer.body = body(true, 24, "\"" + FormatRFC3339(rig_.World().Now()) + "\"");
  } else if (r < 16) {
    kind = "429";
    answer.status = 429;
    answer.retryAfter = "600";
    answer.body = standin::ErrorBody("slow_down", "Try again later.");
    expect = 10min;
  } else if (r < 18) {
    kind = "500";
    answer.status = 500;
  } else {
    kind = "malformed";
    answer.body = R"({"enabled":tru)";
  }
  ++scannerKinds_[kind];
  ++scannerPending_;
  scannerExpect_ = expect;
  rig_.Service().Queue(answer);
}

void Soak::onScannerSleep(nanoseconds d) {
  // The first wait is the schedule's own; every later one follows a check.
  if (scannerChecks_++ > 0) {
    const nanoseconds want = scannerTaken_.exchange(false) ? scannerExpect_.value_or(15min) : 15min;
    if (d != want) fault(fmt::format("the scanner waits {} after a check, not {}", FormatDuration(d), FormatDuration(want)));
  } else if (d != 2min) {
    fault("the scanner's first wait is " + FormatDuration(d));
  }
  if (scannerPending_ == 0 && !rig_.Door().Refusing() && !revoked_) scriptScanner();
}

void Soak::endOfDay(int day) {
  // Connections the stand-in and the gate are still closing are not the service's: the least
  // of a few samples. Nor is the gate's listening socket, closed during an outage.
  ProcessFigures f = ReadProcessFigures();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ProcessFigures again = ReadProcessFigures();
    f.openFiles = std::min(f.openFiles, again.openFiles);
    f.residentKiB = again.residentKiB;
  }
  f.openFiles += 3 - rig_.Door().ListeningDescriptors();
  figures_[day] = f;
  for (const auto& r : rig_.Service().TakeReceived()) {
    ++answersByDay_[day][fmt::format("{} {}", r.path == kReportPath ? "report" : r.path == kScannerPath ? "scanner" : r.path,
                                     r.status)];
  }
  checkLog();
  if (day == options_.days) rig_.World().Freeze();
}

// Every line of the log files: "halvorix-agent YYYY/MM/DD HH:MM:SS message" in UTC (the real
// clock's), and neither file past the cap.
void Soak::checkLog() {
  const std::string path = rig_.LogPath();
  for (const std::string& p : {path, path + ".1"}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;
    if (st.st_size > rig_.Options().logCap) fault(fmt::format("{} holds {} bytes, past the cap", p, st.st_size));
    std::ifstream in(p);
    std::string line;
    const Time now = Now();
    while (std::getline(in, line)) {
      bool good = line.starts_with("halvorix-agent ") && line.size() > 35 && line[34] == ' ';
      if (good) {
        std::tm tm{};
        std::istringstream when(line.substr(15, 19));
        when >> std::get_time(&tm, "%Y/%m/%d %H:%M:%S");
        const Time t = Time(std::chrono::seconds(timegm(&tm)));
        good = !when.fail() && t <= now + 1s && now - t < hours(2);
      }
      if (!good) {
        fault("a log line without the prefix and the UTC time: " + line);
        break;
      }
    }
  }
}

void Soak::checkNoToken() {
  const std::string& folder = rig_.Options().folder;
  const std::string marker = rig_.Options().tokenMarker;
  for (const char* name : {"logs/agent.log", "logs/agent.log.1", "status.json", "agent.json", "scanner.json"}) {
    std::ifstream in(folder + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find(marker) != std::string::npos) fault(std::string("a token in ") + name);
  }
}

void Soak::printSummary(double realSeconds) {
  std::map<std::string, int> answers;
  for (const auto& [day, counts] : answersByDay_) {
    for (const auto& [what, n] : counts) answers[what] += n;
  }
  std::cout << fmt::format("soak: seed {} | {} simulated days in {:.0f} s\n", options_.seed, options_.days, realSeconds);
  std::cout << fmt::format("  report attempts {} | scanner checks {} | re-enrolments {} | outages {} | resets {}\n",
                           attempts_.size(), scannerChecks_, reenrolments_, outages_, rig_.Door().Resets());
  std::cout << "  report attempts by kind:\n";
  for (const auto& [k, n] : kinds_) std::cout << fmt::format("    {:<24} {:>6}\n", k, n);
  std::cout << "  scripted scanner answers:\n";
  for (const auto& [k, n] : scannerKinds_) std::cout << fmt::format("    {:<24} {:>6}\n", k, n);
  std::cout << "  answers the stand-in gave (path status):\n";
  for (const auto& [k, n] : answers) std::cout << fmt::format("    {:<24} {:>6}\n", k, n);
  std::cout << "  attempts per day (min/max): ";
  if (!attemptsPerDay_.empty()) {
    std::cout << *std::min_element(attemptsPerDay_.begin(), attemptsPerDay_.end()) << "/"
              << *std::max_element(attemptsPerDay_.begin(), attemptsPerDay_.end());
  }
  std::cout << "\n";
  const int last = options_.days;
  const int first = std::min(2, last);
  std::cout << fmt::format("  open files   day {}: {:>6}   day {}: {:>6}\n", first, figures_[first].openFiles, last,
                           figures_[last].openFiles);
  std::cout << fmt::format("  resident KiB day {}: {:>6}   day {}: {:>6}\n", first, figures_[first].residentKiB, last,
                           figures_[last].residentKiB);
  std::cout << fmt::format("  longest wait error (attempt vs status file): {}\n", FormatDuration(longestWaitError_));
}

int Soak::Run() {
  const Time realStart = Now();
  std::string output;
  if (const int code = rig_.Enrol(output); code != 0) {
    std::cerr << "soak: the first enrolment failed: " << output << "\n";
    return 1;
  }
  auto store = config::Open(rig_.Options().folder);
  config::Scanner scanner;
  scanner.Enabled = true;
  (void)store->SaveScanner(scanner);

  std::map<int, int> attemptsByDay, checksByDay;
  rig_.onAttempt = [&] {
    ++attemptsByDay[static_cast<int>(dayOf(rig_.World().Elapsed()))];
    std::lock_guard<std::mutex> lock(model_);
    onAttempt();
  };
  rig_.onSleep = [&](nanoseconds d, bool loop) {
    if (loop) {
      if (d <= 0ns || d > 1min) fault("the loop sleeps " + FormatDuration(d) + " at once");
      if (std::exchange(statusDue_, false)) checkStatus();
    } else {
      ++checksByDay[static_cast<int>(dayOf(rig_.World().Elapsed()))];
      std::lock_guard<std::mutex> lock(model_);
      onScannerSleep(d);
    }
  };
  for (int day = 1; day <= options_.days; ++day) rig_.World().At(hours(24) * day, [this, day] { endOfDay(day); });
  rig_.Start();
  rig_.World().WaitUntilFrozen();
  rig_.Stop();
  checkLog();
  checkNoToken();
  for (int day = 0; day < options_.days; ++day) {
    attemptsPerDay_.push_back(attemptsByDay[day]);
    scannerChecksPerDay_.push_back(checksByDay[day]);
  }
  // The loop ran to the end: no attempt was overdue when time stopped.
  if (attempts_.empty()) {
    fault("no report attempt at all");
  } else if (const Attempt& a = attempts_.back(); a.at + a.high + 1min < hours(24) * options_.days) {
    fault("the last report attempt was on day " + std::to_string(dayOf(a.at)) + "; the next one never came");
  }

  const int first = std::min(2, options_.days), last = options_.days;
  const ProcessFigures& a = figures_[first];
  const ProcessFigures& b = figures_[last];
  if (std::abs(b.openFiles - a.openFiles) > 4) fault(fmt::format("open files {} on day {}, {} on day {}", a.openFiles, first, b.openFiles, last));
  // AddressSanitizer keeps freed memory in quarantine (up to 256 MB) and ThreadSanitizer keeps
  // each thread's history, so resident memory grows there without a leak; the leak checker
  // covers the AddressSanitizer build instead.
  if (!kSanitizerAllocator && b.residentKiB - a.residentKiB > 4096) fault(fmt::format("resident memory {} KiB on day {}, {} KiB on day {}", a.residentKiB, first, b.residentKiB, last));

  const double realSeconds = std::chrono::duration<double>(Now() - realStart).count();
  if (options_.summary || faultCount_ > 0) printSummary(realSeconds);
  for (const auto& f : faults_) std::cout << "FAULT " << f << "\n";
  if (faultCount_ > 0) {
    std::cout << fmt::format("soak: {} faults; repeat with --seed {} --days {}\n", faultCount_, options_.seed, options_.days);
    return 1;
  }
  std::cout << fmt::format("soak: passed (seed {}, {} days, {} report attempts)\n", options_.seed, options_.days,
                           attempts_.size());
  return 0;
}

}  // namespace
}  // namespace halvorix::soak

int main(int argc, char** argv) {
  using halvorix::soak::Options;
  Options options;
  options.seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "soak: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--days") {
      options.days = std::stoi(value());
    } else if (arg == "--seed") {
      options.seed = std::stoull(value());
    } else if (arg == "--request-limit-ms") {
      options.requestLimit = std::chrono::milliseconds(std::stoll(value()));
    } else if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::cerr << "usage: soak [--days N] [--seed S] [--request-limit-ms M] [--summary] [--keep]\n";
      return 2;
    }
  }
  if (options.days < 2) options.days = 2;
  // Log times must be UTC whatever the machine's zone.
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  std::cout << "soak: seed " << options.seed << "\n" << std::flush;
  char folder[] = "/tmp/halvorix-soak-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("soak: mkdtemp");
    return 1;
  }
  int code = 1;
  {
    halvorix::soak::Soak soak(options, folder);
    code = soak.Run();
  }
  if (code == 0 && !options.keep) std::filesystem::remove_all(folder);
  else std::cout << "soak: files kept in " << folder << "\n";
  return code;
}
