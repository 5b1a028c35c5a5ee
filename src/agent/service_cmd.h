// The service command with its surroundings given, so that tests can run it against a launchd
// model in a temporary folder.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "agent/commands.h"
#include "service/service.h"

namespace halvorix::agent {

struct ServiceSetup {
  service::System sys;
  // The enrolment store's folder; empty for the default one.
  std::string configDir;
  // The running program's path.
  std::function<Result<std::string>()> executable;
};

int runServiceWith(const Args& args, std::ostream& out, std::ostream& err, ServiceSetup setup);

}  // namespace halvorix::agent
