// A Platform for tests: tools answer from a table (often with recorded outputs from
// testdata/), files and folder listings come from tables, and every call is counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "collect/platform.h"

namespace halvorix::collect::testing {

// What one command line does when it is run.
struct ToolAnswer {
  ToolAnswer(std::string out_text = "", std::string err_text = "", int exit = 0)
      : out(std::move(out_text)), err(std::move(err_text)), exit_code(exit) {}

  std::string out;  // standard output
  std::string err;  // standard error
  int exit_code = 0;
  bool hang = false;  // blocks until the context ends, then is killed
  std::chrono::milliseconds delay{0};  // runs this long before answering
};

// The contents of a file under testdata/.
inline std::string testdata(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("missing testdata/" + name);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string commandKey(const std::string& path, const std::vector<std::string>& args) {
  std::string key = path;
  for (const auto& a : args) key += " " + a;
  return key;
}

class ToolFake : public Platform {
 public:
  // By the command line, path and arguments joined with single spaces. A command that is not
  // listed is a program that does not exist.
  std::map<std::string, ToolAnswer> tools;
  // Paths whose file-status query succeeds; any other path does not exist.
  std::set<std::string> files;
  // Paths that exist but are no regular files (a FIFO, a symbolic link).
  std::set<std::string> special_files;
  // Paths whose file-status query fails with this errno.
  std::map<std::string, int> stat_errors;
  std::map<std::string, std::vector<std::string>> globs;
  std::set<std::string> glob_errors;

  void tool(const std::string& command, ToolAnswer answer) { tools[command] = std::move(answer); }

  // A property list that exists and that the converter prints as xml.
  void plist(const std::string& path, std::string xml) {
    files.insert(path);
    tools[commandKey("/usr/bin/plutil", {"-convert", "xml1", "-o", "-", path})] = ToolAnswer(std::move(xml));
  }

  // Every command line run, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The most converter runs that were in progress at the same moment.
  int maxConcurrentPlutil() const { return max_plutil_.load(); }

  ProcessOutcome Exec(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                      OutputMode mode) const override {
    const std::string key = commandKey(path, args);
    {
      std::lock_guard lock(mu_);
      calls_.push_back(key);
    }
    ProcessOutcome o;
    if (Error err = ctx.Err()) {
      o.error = err;
      return o;
    }
    auto it = tools.find(key);
    if (it == tools.end()) {
      o.error = Error::New("no such file or directory");
      return o;
    }
    const bool converter = path == "/usr/bin/plutil";
    if (converter) {
      const int now = ++plutil_;
      int seen = max_plutil_.load();
      while (now > seen && !max_plutil_.compare_exchange_weak(seen, now)) {
      }
    }
    const ToolAnswer& a = it->second;
    o.started = true;
    if (a.delay.count() > 0) ctx.SleepFor(a.delay);
    if (a.hang) {
      while (!ctx.Err()) ctx.SleepFor(std::chrono::milliseconds(5));
    }
    if (converter) --plutil_;
    if (a.hang || ctx.Err()) {
      o.error = Error::New("signal: killed");
      return o;
    }
    if (mode == OutputMode::kCombined) {
      o.out = a.err + a.out;  // tools of this kind print their complaint first
    } else {
      o.out = a.out;
      o.err = a.err;
    }
    o.exit_code = a.exit_code;
    if (a.exit_code != 0) o.error = Error::New("exit status " + std::to_string(a.exit_code));
    return o;
  }

  Result<FileInfo> Stat(const std::string& path) const override {
    if (auto it = stat_errors.find(path); it != stat_errors.end()) {
      return Fail(errors::PathError("stat", path, it->second));
    }
    if (special_files.contains(path)) return FileInfo{};
    if (!files.contains(path)) return Fail(errors::PathError("stat", path, ENOENT));
    FileInfo info;
    info.is_regular = true;
    return info;
  }

  // Nothing here is a link: the same answers as Stat.
  Result<FileInfo> Lstat(const std::string& path) const override { return Stat(path); }

  Result<std::vector<std::string>> Glob(const std::string& pattern) const override {
    if (glob_errors.contains(pattern)) return Fail(Error::New("syntax error in pattern"));
    auto it = globs.find(pattern);
    return it == globs.end() ? std::vector<std::string>{} : it->second;
  }

  Result<std::string> Hostname() const override { return hostname; }
  Result<std::vector<RawInterface>> Interfaces() const override { return interfaces; }
  halvorix::Time Now() const override { return now; }
  // The successive readings from the monotonic list (the last one repeats), or the real clock.
  SteadyTime Monotonic() const override {
    std::lock_guard lock(mu_);
    if (monotonic.empty()) return std::chrono::steady_clock::now();
    const SteadyTime t = monotonic.front();
    if (monotonic.size() > 1) monotonic.erase(monotonic.begin());
    return t;
  }

  Result<std::string> hostname = std::string("test-mac");
  Result<std::vector<RawInterface>> interfaces = std::vector<RawInterface>{};
  halvorix::Time now{};
  mutable std::vector<SteadyTime> monotonic;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
  mutable std::atomic<int> plutil_{0};
  mutable std::atomic<int> max_plutil_{0};
};

}  // namespace halvorix::collect::testing
