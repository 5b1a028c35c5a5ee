// Joining this machine to a workspace: the step shared by the enrol command and the completion of
// an installer's staged enrolment.
#pragma once

#include <ostream>
#include <string>

#include "agent/env.h"
#include "base/context.h"
#include "base/error.h"
#include "client/client.h"
#include "config/store.h"
#include "report/report.h"

namespace halvorix::agent {

struct EnrolledMachine {
  config::Config config;
  std::string deviceToken;
  report::DeviceReport report;  // the report whose device description was enrolled
};

// Collects a report, enrols the machine with token and saves the device token, then the Config.
Result<EnrolledMachine> enrolMachine(const Context& ctx, const config::Store& store, const client::Client& api,
                                     const std::string& token, const Env& env);

// The service refused the enrolment itself (an answer below 500 other than 429): repeating it
// unchanged will not help.
bool refusedEnrolment(const Error& err);

// The enrolment token from the first source that gives one: -token, -token-file, the
// HALVORIX_ENROL_TOKEN variable, the prompt.
Result<std::string> enrolmentToken(const std::string& tokenFlag, const std::string& tokenFile, std::ostream& prompt,
                                   const Env& env);

}  // namespace halvorix::agent
