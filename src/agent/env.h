// What the commands take from the world around them besides their arguments: the collector, the
// prompt's input, the environment, the user database, the clocks, the random source and the
// waits. The program fixes them once at start-up (systemEnv); tests put their own in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/times.h"
#include "client/client.h"
#include "report/report.h"

namespace halvorix::agent {

struct UserEntry {
  uid_t uid = 0;
  std::string home;
};

struct Env {
  // Reads the machine's posture (the collection driver with the agent version).
  std::function<report::DeviceReport(const Context&)> collect;
  // Where the token prompt reads its answer.
  std::istream* in = nullptr;
  // An environment variable; none when it is not set.
  std::function<std::optional<std::string>(const std::string& name)> getenv;
  // Removes a variable from the process's environment (and so from every child's).
  std::function<void(const std::string& name)> unsetenv;
  // A user of the system's user database by name; none when unknown.
  std::function<std::optional<UserEntry>(const std::string& name)> lookupUser;
  // The real user id of the process.
  uid_t uid = 0;
  // The folder the prompt looks in for token.txt ("." for the working folder).
  std::string workDir = ".";
  // Settings for the service client (a test CA); production passes none.
  client::Options clientOptions;
  // The wall clock.
  std::function<Time()> now;
  // Time since an arbitrary start on a clock that keeps counting while the machine sleeps and
  // ignores changes to the wall clock: the waits between attempts are measured on it.
  std::function<std::chrono::nanoseconds()> elapsed;
  // A uniformly random whole number from 0 to n inclusive.
  std::function<std::int64_t(std::int64_t n)> random;
  // Collection and the request after it run on separate clocks, so that a collection that uses
  // up its budget (its late probes become problems) never eats the time of the request that sends
  // its report.
  std::chrono::nanoseconds collectBudget = std::chrono::minutes(5);
  std::chrono::nanoseconds requestLimit = std::chrono::minutes(5);
  // Sleeps for d on a clock that may stop while the machine sleeps, or until ctx ends; returns
  // false when ctx ended.
  std::function<bool(const Context& ctx, std::chrono::nanoseconds d)> sleep;
};

// The real machine: the collection driver, standard input, the process's environment, the user
// database, the system clock, a generator seeded once, and context-aware sleeping.
Env systemEnv();

}  // namespace halvorix::agent
