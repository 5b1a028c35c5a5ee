// Staging an enrolment from an installer: the token from the command line, a token file, or
// the person at the console, left in enrol.ini for the background service.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "agent/commands.h"
#include "agent/token_ask.h"

namespace halvorix::agent {

// How long the person has for every dialog together.
inline constexpr std::chrono::seconds kAskLimit{600};

// Asks the person at the console for a token file (up to three files) and stages its token.
// Every outcome that only means "no token" is exit code 0.
int askAndStage(const std::string& folder, const std::string& server, const std::string& near, std::ostream& out,
                std::ostream& err, const Dialogs& dialogs, std::chrono::nanoseconds limit = kAskLimit);

int runStageEnrol(const Args& args, std::ostream& out, std::ostream& err, const Env& env);
// The same with the dialogs given.
int runStageEnrolWith(const Args& args, std::ostream& out, std::ostream& err, const Dialogs& dialogs);

}  // namespace halvorix::agent
