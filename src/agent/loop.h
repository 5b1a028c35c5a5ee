// The background service: the report loop, one attempt, the completion of a staged enrolment,
// and the delay rules between attempts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/enrol.h"
#include "agent/env.h"
#include "base/context.h"
#include "base/log.h"
#include "config/store.h"

namespace halvorix::agent {

// The delay after an attempt that found nothing to send (no enrolment, an unusable one).
inline constexpr std::chrono::nanoseconds kLookAgain = std::chrono::minutes(5);

// d with a random spread of up to 10 per cent either way; random(n) gives 0 ... n.
std::chrono::nanoseconds jitter(std::chrono::nanoseconds d, const std::function<std::int64_t(std::int64_t)>& random);

// 1 minute doubled n times, n limited to 0 ... 10 (at most 1,024 minutes).
std::chrono::nanoseconds backoff(std::int64_t n);

// The service's retry hint as a delay: at least 1 minute, so that a hint of a second does not
// make the agent collect and send back to back, and at most 24 hours.
std::chrono::nanoseconds retryDelay(std::chrono::seconds hint);

// What an attempt decided about the next one.
struct NextAttempt {
  std::chrono::nanoseconds delay{0};
  // The service no longer accepts the device token: the wait also ends once the enrolment or
  // the device token changes on disk (an administrator enrolled the machine again).
  bool untilEnrolmentChanges = false;
  // A failure the store cannot show (an accepted enrolment that is not saved): the status file
  // shows it as the error.
  std::string problem{};
};

// What the report loop keeps from one pass to the next.
struct LoopState {
  // Consecutive failures, shared by the report attempts and the staged enrolment.
  std::int64_t failures = 0;
  // An enrolment the service accepted that could not be saved yet. Later passes retry only the
  // save: the staged token is used up, so enrolling again would be refused or make a second
  // device.
  std::optional<EnrolledMachine> unsaved{};
};

// One report attempt with the store opened afresh; state is the loop's.
NextAttempt once(const Context& ctx, const std::string& folder, const Logger& log, LoopState& state, const Env& env);

// For a machine that is not enrolled: completes an installer's staged enrolment, if any.
NextAttempt completePending(const Context& ctx, const config::Store& store, const Logger& log, LoopState& state,
                            const Env& env);

// Saves an enrolment that the service accepted on an earlier pass (state.unsaved) and goes on as
// after any completed staged enrolment.
NextAttempt saveAcceptedEnrolment(const Context& ctx, const config::Store& store, const Logger& log,
                                  LoopState& state, const Env& env);

// Called during a wait when the wall clock and the wait's own clock (Env::elapsed) disagree by
// more than a minute since the wait began or since the last call (the clock was set, or drifted);
// left is what remains of the wait.
using ClockChanged = std::function<void(std::chrono::nanoseconds left)>;

// Waits for wakeAt - now on the Env's elapsed clock, which counts time the machine spends asleep
// and ignores changes to the wall clock: a clock set back does not lengthen the wait, nor one set
// forward shorten it. Wakes at least once a minute, so that an attempt due while the machine
// slept comes within a minute of waking. With untilEnrolmentChanges it also ends when agent.json
// or device.token changed. False when ctx ended first.
bool waitForNextAttempt(const Context& ctx, const std::string& folder, Time wakeAt, bool untilEnrolmentChanges,
                        const Env& env, const ClockChanged& clockChanged = {});

// Reports until ctx ends; the last status written says "stopped".
void loop(const Context& ctx, const std::string& folder, const Logger& log, const Env& env);

}  // namespace halvorix::agent
