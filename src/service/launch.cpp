/*
 * Runs launchctl under a time limit and turns the outcome into a Launched, whose error text holds
 * the command, the cause and the trimmed output.
 */
#include "base/strings.h"
#include "service/service.h"

namespace halvorix::service {

namespace {

// launchd's status for "no such service", printed with "Could not find service".
constexpr int kNoSuchService = 113;

// For messages only: nothing is quoted, so an argument with a space looks like two.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

Launched launch(const std::vector<std::string>& args) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), kLaunchTimeout);
  ScopedCancel release(cancel);
  ProcessOutcome outcome = RunProcess(ctx, std::string(kLaunchctl), args, OutputMode::kCombined);
  Launched result;
  result.output = std::move(outcome.out);
  result.exitCode = outcome.exit_code;
  if (outcome.error) {
    result.error = errors::Wrapf(outcome.error, "launchctl {}: {}: {}", joined(args), outcome.error,
                                 TrimSpace(result.output));
  }
  return result;
}

// A call that succeeded gives false whatever it printed; after a failure, either the exit status
// or the message is enough.
bool unknownService(const Launched& result) {
  if (!result.error) return false;
  return result.exitCode == kNoSuchService || Contains(result.output, "Could not find service");
}

}  // namespace halvorix::service
