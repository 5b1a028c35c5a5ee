// The scanner command word: the switch, the status, scan runs and the service's scan schedule.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/commands.h"
#include "base/log.h"
#include "client/client.h"
#include "config/scanner.h"
#include "scan/result.h"

namespace halvorix::agent {

int runScanner(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int scannerSwitch(bool on, const std::string& word, const Args& args, std::ostream& out, std::ostream& err,
                  const Env& env);
int scannerStatus(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int scannerRun(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int scannerTest(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
std::string scannerUsage();

// The user who ran the command: SUDO_USER when set, else the account the process runs as.
std::string whoRan(const Env& env);

// The interval between scheduled scans: every_hours kept to 24 ... 744 hours, and 168 hours when
// it is 0 or negative. Clamped in hours, so no value overflows.
std::chrono::nanoseconds scanEvery(const client::ScannerConfig& settings);

// The subnets' CIDR texts joined by ", ", control characters escaped (they come from the service).
std::string subnetList(const std::vector<scan::Subnet>& subnets);

// A flag that may be repeated; each use appends one entry.
struct multiFlag {
  std::vector<std::string> values;
  void Set(const std::string& value) { values.push_back(value); }
  std::string String() const;
};

// What the schedule remembers of its own runs, so that a scanner.json that cannot be saved does
// not make it scan again at every check.
struct ScheduleMemory {
  std::optional<Time> startedAt;
  std::optional<Time> sentAt;
  std::optional<ParsedTime> requestHandled;
};

struct ScanOutcome {
  client::ScanAccepted answer;
  std::optional<scan::Result> result;
};

// One scan of the settings' subnets, delivered and recorded in scanner.json. Only the fields a
// run owns are written, each time on top of what the file holds then. Its start and delivery
// are stamped with now (the wall clock when empty).
Result<ScanOutcome> scanAndSend(const Context& ctx, const config::Store& store, config::Scanner& state,
                                const client::Client& client, const std::string& token,
                                const client::ScannerConfig& settings, const std::string& reason,
                                const std::function<Time()>& now, ScheduleMemory* memory = nullptr);

// "requested", "schedule", or empty text when no scan is due.
std::string scanDue(const config::Scanner& state, const client::ScannerConfig& settings, Time now);

// One check of the schedule, and one scan when due; gives the wait before the next check.
std::chrono::nanoseconds scannerOnce(const Context& ctx, const std::string& folder, const Logger& log, Time now,
                                     const Env& env, ScheduleMemory& memory);
// The schedule: first check after 2 minutes, then as scannerOnce says, until ctx ends.
void scannerLoop(const Context& ctx, const std::string& folder, const Logger& log, const Env& env);

}  // namespace halvorix::agent
