#include "collect/runner.h"

#include "base/strings.h"
#include "base/times.h"

namespace halvorix::collect {

std::string firstLine(std::string_view text) {
  text = TrimSpace(text);
  if (auto nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
  if (text.size() > 300) text = text.substr(0, 300);
  return std::string(text);
}

namespace {

RunResult Start(const Platform& os, const Context& ctx, std::chrono::nanoseconds timeout, const std::string& path,
                const std::vector<std::string>& args, OutputMode mode) {
  auto [child, cancel] = WithTimeout(ctx, timeout);
  ScopedCancel release(cancel);
  ProcessOutcome outcome = os.Exec(child, path, args, mode);
  RunResult result{std::move(outcome.out), {}};
  // A tool that failed just as its time ran out counts as timed out.
  if (child.Err()) {
    result.err = errors::Errorf("{} timed out after {}", path, FormatDuration(timeout));
    return result;
  }
  if (!outcome.error) return result;
  if (mode == OutputMode::kCombined) {
    result.err = errors::Errorf("{}: {}: {}", path, outcome.error, firstLine(result.out));
    return result;
  }
  std::string reason(TrimSpace(outcome.err));
  if (reason.empty()) reason = outcome.error.Text();
  if (outcome.started) {
    result.err = errors::Errorf("{}: exit {}: {}", path, outcome.exit_code, firstLine(reason));
  } else {
    result.err = errors::Errorf("{}: {}", path, firstLine(reason));
  }
  return result;
}

}  // namespace

RunResult run(const Platform& os, const Context& ctx, std::chrono::nanoseconds timeout, const std::string& path,
              const std::vector<std::string>& args) {
  return Start(os, ctx, timeout, path, args, OutputMode::kSeparate);
}

RunResult runCombined(const Platform& os, const Context& ctx, std::chrono::nanoseconds timeout,
                      const std::string& path, const std::vector<std::string>& args) {
  return Start(os, ctx, timeout, path, args, OutputMode::kCombined);
}

}  // namespace halvorix::collect
