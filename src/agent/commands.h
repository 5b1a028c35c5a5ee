// The agent's command layer: dispatch, the shared routines, and one handler per command.
//
// A handler takes the words after its command word, standard output and standard error, and
// returns the process's exit code; it never ends the process itself.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/env.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "config/store.h"
#include "report/report.h"

namespace halvorix::agent {

using Args = std::vector<std::string>;

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotSetUp = 3;
inline constexpr int kExitCredentials = 4;
inline constexpr int kExitTemporary = 5;

// Picks the command by the first word and runs it, with the machine's own surroundings.
int run(const Args& args, std::ostream& out, std::ostream& err);
// The same with the surroundings given.
int run(const Args& args, std::ostream& out, std::ostream& err, const Env& env);

std::string usageText();
std::string versionString();

// The exit code for a failed step that involved the service.
int exitCodeFor(const Error& err);

// A context for a one-off command that talks to the service: SIGINT and SIGTERM cancel it
// instead of ending the process, and it ends after limit. Call the release function on every
// way out.
std::pair<Context, CancelFunc> signalContext(std::chrono::nanoseconds limit);

// Names a workspace in messages: its name in double quotes, or "workspace N".
std::string workspaceLabel(const config::Config& c);

int runCollect(const Args& args, std::ostream& out, std::ostream& err);
int runCollect(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runSend(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runStatus(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runForget(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runEnrol(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runLoop(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runService(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
int runStageEnrol(const Args& args, std::ostream& out, std::ostream& err, const Env& env);

// The effective report interval of an enrolment: ReportEverySeconds kept to 15 minutes ... 24
// hours, and 4 hours when it is 0 or negative. Clamped in seconds, so no value overflows.
std::chrono::nanoseconds interval(const config::Config& c);

// Opens the enrolment store for folder (the default folder when empty). On failure it writes the
// error as one line on err and returns 1.
int openStore(std::string_view folder, std::ostream& err, config::Store& store);

// The enrolment with its device token, or the exit code after one line on err: 3 when the
// machine is not enrolled, 1 for any other failure.
struct Enrolment {
  config::Store store;
  config::Config config;
  std::string token;
};
int loadEnrolment(std::string_view folder, std::ostream& err, Enrolment& loaded);

// The machine's posture, collected within env.collectBudget: a probe still running when the
// budget ends becomes a problem. ctx's cancellation (a signal) ends it at once.
report::DeviceReport collectWithinBudget(const Context& ctx, const Env& env);

// Fills the report's scanner block from scanner.json; an unreadable file leaves it absent.
void addScannerState(const config::Store& store, report::DeviceReport& report);

// "report sent, but could not record it": the service took the report, and saving the outcome
// failed. Compare with errors::Is.
const Error& ErrNotRecorded();

// Delivers the report and records the outcome (last sent or last error, and a new interval) in
// c and in agent.json. The outcome is saved only while agent.json still holds the same server
// and device, on top of what the file holds then; otherwise (enrolled anew or forgotten in the
// meantime) it is dropped. A failed save after delivery gives an error wrapping ErrNotRecorded.
// The outcome's time comes from now (the system clock when empty).
Result<void> sendReport(const Context& ctx, const config::Store& store, config::Config& c, const std::string& token,
                        report::DeviceReport& report, const client::Options& options = {},
                        const std::function<Time()>& now = {});

// The plain-English summary of a report, one aligned line per item. Write errors are ignored.
void writeSummary(std::ostream& out, const report::DeviceReport& report);
// The texts that hold more than white space, in order and untrimmed.
std::vector<std::string> nonEmpty(const std::vector<std::string>& texts);

}  // namespace halvorix::agent
