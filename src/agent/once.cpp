#include "agent/commands.h"
#include "agent/loop.h"
#include "client/api_error.h"

namespace halvorix::agent {

NextAttempt once(const Context& ctx, const std::string& folder, const Logger& log, LoopState& state, const Env& env) {
  std::int64_t& failures = state.failures;
  auto store = config::Open(folder);
  if (!store) {
    log.Print(store.error().Text());
    return {kLookAgain};
  }
  // Whatever killed writers left goes before anything is read or written.
  (void)store->Tidy();
  if (state.unsaved) return saveAcceptedEnrolment(ctx, *store, log, state, env);
  auto loaded = store->Load();
  if (!loaded) {
    if (errors::Is(loaded.error(), config::ErrInterruptedEnrolment())) log.Print(loaded.error().Text());
    if (errors::Is(loaded.error(), config::ErrNotEnrolled())) return completePending(ctx, *store, log, state, env);
    log.Print(loaded.error().Text());
    return {kLookAgain};
  }
  // A staged token never replaces an existing enrolment.
  (void)store->ClearPending();
  // The record again, with the token read as its pair: a new enrolment may have been saved since.
  auto pair = store->LoadEnrolment();
  if (!pair) {
    log.Print("no device token; enrol this machine again: " + pair.error().Text());
    return {kLookAgain};
  }
  config::Config& c = pair->config;
  const std::string& token = pair->token;

  report::DeviceReport report = collectWithinBudget(ctx, env);
  auto [request, cancel] = WithTimeout(ctx, env.requestLimit);
  ScopedCancel released(cancel);
  auto sent = sendReport(request, *store, c, token, report, env.clientOptions, env.now);
  if (sent) {
    failures = 0;
    log.Printf("report sent to {} ({} programs, {} problems)", workspaceLabel(c), report.Software.size(),
               report.Problems.size());
    return {jitter(interval(c), env.random)};
  }
  if (errors::Is(sent.error(), ErrNotRecorded())) {
    // Delivered: the next report is due as after any success.
    failures = 0;
    log.Print(sent.error().Text());
    return {jitter(interval(c), env.random)};
  }
  log.Print("report not sent: " + sent.error().Text());
  if (const auto* api = errors::As<client::APIError>(sent.error())) {
    if (api->NeedsEnrolment()) {
      log.Print("Halvorix no longer accepts this machine's token. Enrol it again to resume reporting.");
      return {std::chrono::hours(24), true};
    }
    if (api->RetryAfter > std::chrono::seconds::zero()) return {retryDelay(api->RetryAfter)};
  }
  const std::int64_t n = failures++;
  return {std::min(interval(c), backoff(n))};
}

}  // namespace halvorix::agent
