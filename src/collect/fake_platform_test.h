// A Platform for tests: tools answer from a table, files and interfaces are set by the test.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "collect/platform.h"

namespace halvorix::collect {

struct FakeTool {
  std::string out;
  std::string err;
  int exit_code = 0;
  bool hang = false;  // waits until the context ends
};

class FakePlatform : public Platform {
 public:
  // Tools by path and arguments joined with spaces ("/usr/bin/fdesetup status"); anything not
  // listed is a missing program.
  std::map<std::string, FakeTool> tools;
  std::map<std::string, FileInfo> files;
  std::map<std::string, std::vector<std::string>> globs;
  Result<std::string> hostname = std::string("test-mac");
  Result<std::vector<RawInterface>> interfaces = std::vector<RawInterface>{};
  halvorix::Time now{};
  mutable std::vector<SteadyTime> monotonic;  // successive answers; the last one repeats

  mutable std::mutex mu;
  mutable std::vector<std::string> calls;

  ProcessOutcome Exec(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                      OutputMode mode) const override {
    std::string key = path;
    for (const auto& a : args) key += " " + a;
    {
      std::lock_guard lock(mu);
      calls.push_back(key);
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
    const FakeTool& t = it->second;
    o.started = true;
    if (t.hang) {
      while (!ctx.Err()) ctx.SleepFor(std::chrono::milliseconds(5));
      o.error = Error::New("signal: killed");
      return o;
    }
    o.out = mode == OutputMode::kCombined ? t.out + t.err : t.out;
    if (mode == OutputMode::kSeparate) o.err = t.err;
    o.exit_code = t.exit_code;
    if (t.exit_code != 0) o.error = Error::New("exit status " + std::to_string(t.exit_code));
    return o;
  }

  Result<FileInfo> Stat(const std::string& path) const override {
    auto it = files.find(path);
    if (it == files.end()) return Fail(Error::New("stat " + path + ": no such file or directory"));
    return it->second;
  }

  Result<std::vector<std::string>> Glob(const std::string& pattern) const override {
    auto it = globs.find(pattern);
    return it == globs.end() ? std::vector<std::string>{} : it->second;
  }

  Result<std::string> Hostname() const override { return hostname; }
  Result<std::vector<RawInterface>> Interfaces() const override { return interfaces; }
  halvorix::Time Now() const override { return now; }
  SteadyTime Monotonic() const override {
    std::lock_guard lock(mu);
    if (monotonic.empty()) return SteadyTime{};
    SteadyTime t = monotonic.front();
    if (monotonic.size() > 1) monotonic.erase(monotonic.begin());
    return t;
  }
};

}  // namespace halvorix::collect
