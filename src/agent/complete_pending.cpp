#include "agent/commands.h"
#include "agent/enrol.h"
#include "agent/loop.h"
#include "agent/token_input.h"
#include "build_config.h"

namespace halvorix::agent {

NextAttempt completePending(const Context& ctx, const config::Store& store, const Logger& log, std::int64_t& failures,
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

  auto [attempt, cancel] = WithTimeout(ctx, std::chrono::seconds(300));
  ScopedCancel released(cancel);
  auto enrolled = enrolMachine(attempt, store, *api, pending->Token, env);
  if (!enrolled) {
    log.Print("enrolment from the installer failed: " + enrolled.error().Text());
    if (refusedEnrolment(enrolled.error())) {
      (void)store.RejectPending(enrolled.error().Text());
      return {kLookAgain};
    }
    const std::int64_t n = failures++;
    return {std::min<std::chrono::nanoseconds>(backoff(n), std::chrono::hours(1))};
  }

  failures = 0;
  (void)store.ClearPending();
  log.Printf("enrolled {} in {} (device {}) from the installer's token", enrolled->report.Device.Hostname,
             workspaceLabel(enrolled->config), enrolled->config.DeviceID);
  auto sent = sendReport(attempt, store, enrolled->config, enrolled->deviceToken, enrolled->report, env.clientOptions);
  if (!sent && !errors::Is(sent.error(), ErrNotRecorded())) {
    log.Print("first report not sent: " + sent.error().Text());
    return {std::chrono::minutes(1)};
  }
  if (sent) {
    log.Printf("report sent to {} ({} programs, {} problems)", workspaceLabel(enrolled->config),
               enrolled->report.Software.size(), enrolled->report.Problems.size());
  } else {
    log.Print(sent.error().Text());
  }
  return {jitter(interval(enrolled->config), env.random)};
}

}  // namespace halvorix::agent
