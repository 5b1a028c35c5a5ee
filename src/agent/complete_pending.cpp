#include "agent/commands.h"
#include "agent/enrol.h"
#include "agent/loop.h"
#include "agent/token_input.h"
#include "build_config.h"

namespace halvorix::agent {

namespace {

// The delay after a temporary failure of a staged enrolment: 1, 2, 4 ... minutes, at most an hour.
std::chrono::nanoseconds retryDelayAfter(std::int64_t& failures) {
  const std::int64_t n = failures++;
  return std::min<std::chrono::nanoseconds>(backoff(n), std::chrono::hours(1));
}

// The enrolment is saved: the staged file goes and the collected report is sent as the first one.
NextAttempt completed(const Context& ctx, const config::Store& store, const Logger& log, LoopState& state,
                      const Env& env, EnrolledMachine& enrolled) {
  state.failures = 0;
  (void)store.ClearPending();
  log.Printf("enrolled {} in {} (device {}) from the installer's token", enrolled.report.Device.Hostname,
             workspaceLabel(enrolled.config), enrolled.config.DeviceID);
  auto [request, cancel] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel released(cancel);
  auto sent = sendReport(request, store, enrolled.config, enrolled.deviceToken, enrolled.report, env.clientOptions, env.now);
  if (!sent && !errors::Is(sent.error(), ErrNotRecorded())) {
    log.Print("first report not sent: " + sent.error().Text());
    return {std::chrono::minutes(1)};
  }
  if (sent) {
    log.Printf("report sent to {} ({} programs, {} problems)", workspaceLabel(enrolled.config),
               enrolled.report.Software.size(), enrolled.report.Problems.size());
  } else {
    log.Print(sent.error().Text());
  }
  return {jitter(interval(enrolled.config), env.random)};
}

// The service accepted the enrolment but it could not be saved: it is kept for the next pass.
NextAttempt notSaved(const Logger& log, LoopState& state, const Error& err) {
  log.Print("enrolment from the installer kept until it can be saved: " + err.Text());
  return {retryDelayAfter(state.failures), false, err.Text()};
}

}  // namespace

NextAttempt saveAcceptedEnrolment(const Context& ctx, const config::Store& store, const Logger& log,
                                  LoopState& state, const Env& env) {
  const config::Config& ours = state.unsaved->config;
  if (auto pair = store.LoadEnrolment();
      pair && pair->config.DeviceID == ours.DeviceID && pair->config.TokenSHA256 == ours.TokenSHA256) {
    // The last try got as far as agent.json, and loading it has finished the save.
    EnrolledMachine enrolled = std::move(*state.unsaved);
    state.unsaved.reset();
    return completed(ctx, store, log, state, env, enrolled);
  }
  if (store.Load()) {
    // Enrolled in the meantime by other means (enrol): that enrolment stays.
    log.Print("an enrolment was saved meanwhile; the installer's enrolment that could not be saved is dropped");
    state.unsaved.reset();
    return {std::chrono::minutes(1)};
  }
  if (auto stored = saveEnrolment(store, *state.unsaved); !stored) return notSaved(log, state, stored.error());
  EnrolledMachine enrolled = std::move(*state.unsaved);
  state.unsaved.reset();
  return completed(ctx, store, log, state, env, enrolled);
}

NextAttempt completePending(const Context& ctx, const config::Store& store, const Logger& log, LoopState& state,
                            const Env& env) {
  auto pending = store.Pending();
  if (!pending && errors::Is(pending.error(), config::ErrNoPending())) {
    log.Print("not enrolled yet; waiting for halvorix-agent enrol");
    return {kLookAgain};
  }
  // A staged file that cannot be used is set aside with the reason, never retried.
  auto reject = [&](const Error& err) {
    log.Print("pending enrolment: " + err.Text());
    (void)store.RejectPending(err.Text());
    return NextAttempt{kLookAgain};
  };
  if (!pending) return reject(pending.error());
  if (auto ok = checkTokenCharacters(pending->Token); !ok) return reject(ok.error());
  const std::string server = pending->Server.empty() ? build::kDefaultServer : pending->Server;
  auto api = client::New(server, build::kAgentVersion, env.clientOptions);
  if (!api) return reject(api.error());

  auto enrolled = requestEnrolment(ctx, *api, pending->Token, env);
  if (!enrolled) {
    log.Print("enrolment from the installer failed: " + enrolled.error().Text());
    if (serviceRefusedEnrolment(enrolled.error())) {
      (void)store.RejectPending(enrolled.error().Text());
      return {kLookAgain};
    }
    return {retryDelayAfter(state.failures)};
  }
  if (auto saved = saveEnrolment(store, *enrolled); !saved) {
    state.unsaved = std::move(*enrolled);
    return notSaved(log, state, saved.error());
  }
  return completed(ctx, store, log, state, env, *enrolled);
}

}  // namespace halvorix::agent
