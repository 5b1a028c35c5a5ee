// The agent's command layer: dispatch, the shared routines, and one handler per command.
//
// A handler takes the words after its command word, standard output and standard error, and
// returns the process's exit code; it never ends the process itself.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/store.h"

namespace halvorix::agent {

using Args = std::vector<std::string>;

// Exit codes shared by every command.
inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotSetUp = 3;
inline constexpr int kExitCredentials = 4;
inline constexpr int kExitTemporary = 5;

// Picks the command by the first word and runs it.
int run(const Args& args, std::ostream& out, std::ostream& err);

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

}  // namespace halvorix::agent
