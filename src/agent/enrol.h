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

// Collects a report (within env.collectBudget) and asks the service to enrol the machine with
// token (within a fresh env.requestLimit); ctx's cancellation ends either. Nothing is saved.
Result<EnrolledMachine> requestEnrolment(const Context& ctx, const client::Client& api, const std::string& token,
                                         const Env& env);

// Saves what the service handed out, the Config and the device token, as one pair.
Result<void> saveEnrolment(const config::Store& store, const EnrolledMachine& enrolled);

// requestEnrolment, then saveEnrolment.
Result<EnrolledMachine> enrolMachine(const Context& ctx, const config::Store& store, const client::Client& api,
                                     const std::string& token, const Env& env);

// The service refused the enrolment itself (an answer below 500 other than 429): repeating it
// unchanged will not help.
bool refusedEnrolment(const Error& err);

// A refusal that certainly is the service's own word: a 4xx answer (but 408 and 429) carrying the
// service's error body. A redirect, an HTML page or a bare status may come from a proxy or a
// captive portal on the way, and a staged token is kept for a later try.
bool serviceRefusedEnrolment(const Error& err);

// The enrolment token from the first source that gives one: -token, -token-file, the
// HALVORIX_ENROL_TOKEN variable, the prompt.
Result<std::string> enrolmentToken(const std::string& tokenFlag, const std::string& tokenFile, std::ostream& prompt,
                                   const Env& env);

}  // namespace halvorix::agent
