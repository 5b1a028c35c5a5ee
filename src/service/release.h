// Whether launchd still holds a service, and the wait for it to let one go: a service that has
// just been booted out stays listed for a moment while launchd tears it down.
#pragma once

#include <string_view>

#include "base/error.h"
#include "service/service.h"

namespace halvorix::service {

enum class Loaded { kYes, kNo, kUnknown };

struct LoadState {
  Loaded loaded = Loaded::kUnknown;
  Error error;  // why it is unknown
};

// Whether launchd holds target: only its own "no such service" answer means no.
LoadState loadState(const System& sys, std::string_view target);

// Asks until launchd no longer holds target, at most 50 times with 200 ms pauses (sys.sleep)
// after each answer that still finds it. Returns the last answer: early when launchd cannot be
// asked.
LoadState awaitRelease(const System& sys, std::string_view target);

// Whether a failed launchctl call is launchd saying that what was asked is still under way
// ("Operation now in progress"), as a bootout of a service being torn down may answer.
bool inProgress(const Launched& result);

}  // namespace halvorix::service
