#include "agent/loop.h"
#include "agent/scanner_cmds.h"
#include "build_config.h"
#include "client/api_error.h"
#include "config/store.h"

namespace halvorix::agent {

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckEvery = 15min;
constexpr auto kAfterFailure = 1h;
constexpr auto kFirstCheck = 2min;

// Whether t lies less than window before now. A time after now (a clock set back, a damaged
// file) counts as long ago, so it can never hold scans off.
bool within(const std::optional<Time>& t, Time now, std::chrono::nanoseconds window) {
  return t && *t <= now && now - *t < window;
}

// Keeps whichever of the two is later.
void later(std::optional<Time>& stored, const std::optional<Time>& remembered) {
  if (remembered && (!stored || *remembered > *stored)) stored = remembered;
}

}  // namespace

std::string scanDue(const config::Scanner& state, const client::ScannerConfig& settings, Time now) {
  if (settings.ScanRequestedAt &&
      (!state.LastRequestHandled || settings.ScanRequestedAt->time > state.LastRequestHandled->time)) {
    return "requested";
  }
  const bool sentInPast = state.LastScanSentAt && *state.LastScanSentAt <= now;
  if (!sentInPast) return within(state.LastScanStartedAt, now, 1h) ? "" : "schedule";
  if (now - *state.LastScanSentAt < scanEvery(settings)) return "";
  if (state.LastScanStartedAt && *state.LastScanStartedAt > *state.LastScanSentAt &&
      within(state.LastScanStartedAt, now, 1h)) {
    return "";
  }
  return "schedule";
}

std::chrono::nanoseconds scannerOnce(const Context& ctx, const std::string& folder, const Logger& log, Time now,
                                     const Env& env, ScheduleMemory& memory) {
  auto store = config::Open(folder);
  if (!store) return kCheckEvery;
  auto state = store->Scanner();
  if (!state || !state->Enabled) return kCheckEvery;
  auto enrolment = store->LoadEnrolment();
  if (!enrolment) return kCheckEvery;
  const std::string& token = enrolment->token;
  auto api = client::New(enrolment->config.Server, build::kAgentVersion, env.clientOptions);
  if (!api) return kCheckEvery;

  Result<client::ScannerConfig> settings = [&] {
    auto [limited, release] = WithTimeout(ctx, 60s);
    ScopedCancel released(release);
    return api->ScannerConfig(limited, token);
  }();
  if (!settings) {
    if (const auto* apiErr = errors::As<client::APIError>(settings.error()); apiErr && apiErr->RetryAfter > 0s) {
      return retryDelay(apiErr->RetryAfter);
    }
    log.Print("scanner: could not read the settings from Halvorix: " + settings.error().Text());
    return kCheckEvery;
  }
  if (!settings->Enabled || settings->Subnets.empty()) return kCheckEvery;

  // What this process did itself counts even when scanner.json could not be saved.
  later(state->LastScanStartedAt, memory.startedAt);
  later(state->LastScanSentAt, memory.sentAt);
  if (memory.requestHandled &&
      (!state->LastRequestHandled || memory.requestHandled->time > state->LastRequestHandled->time)) {
    state->LastRequestHandled = memory.requestHandled;
  }
  const std::string reason = scanDue(*state, *settings, now);
  if (reason.empty()) return kCheckEvery;
  if (reason == "requested") state->LastRequestHandled = settings->ScanRequestedAt;
  log.Printf("scanner: scanning {} ({})", subnetList(settings->Subnets), reason);

  auto [scanCtx, release] = WithTimeout(ctx, 2700s);
  ScopedCancel released(release);
  auto outcome = scanAndSend(scanCtx, *store, *state, *api, token, *settings, reason, env.now, &memory);
  if (!outcome) {
    log.Print("scanner: scan not sent: " + outcome.error().Text());
    return kAfterFailure;
  }
  log.Printf("scanner: sent {} devices (scan {}; {} computers without the agent)", outcome->result->Devices.size(),
             outcome->answer.ScanID, outcome->answer.Missing);
  return kCheckEvery;
}

void scannerLoop(const Context& ctx, const std::string& folder, const Logger& log, const Env& env) {
  ScheduleMemory memory;
  std::chrono::nanoseconds wait = kFirstCheck;
  while (true) {
    if (!env.sleep(ctx, wait)) return;
    wait = scannerOnce(ctx, folder, log, env.now(), env, memory);
  }
}

}  // namespace halvorix::agent
