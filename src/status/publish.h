// The agent's side of the status file: what the report loop publishes after each pass.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/times.h"
#include "config/store.h"
#include "status/status.h"

namespace halvorix::status {

// Builds the agent's status from the store and writes it (the system status file for the
// system store, else status.json in the store's folder). A store that cannot be opened writes
// nothing; a failed write is logged as "status for the tray app: ..." and otherwise ignored.
// problem is a failure of the pass that the store cannot show (an enrolment the service accepted
// but that could not be saved): when not empty, it is the status's error. now is the wall clock's
// time (the next attempt is shown at now + delay).
void publishStatus(std::string_view config_dir, Time now, std::chrono::nanoseconds delay, bool stopped,
                   const Logger& log, std::string_view problem = {});

// The record for store at now, as publishStatus writes it.
Status buildStatus(const config::Store& store, Time now, std::int64_t pid, std::chrono::nanoseconds delay,
                   bool stopped, std::string_view problem = {});
// Where publishStatus writes for store.
std::string statusPathFor(const config::Store& store);

}  // namespace halvorix::status
