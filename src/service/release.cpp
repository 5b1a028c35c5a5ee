#include "service/release.h"

#include <chrono>
#include <string>

#include "base/strings.h"

namespace halvorix::service {

namespace {

constexpr int kReleasePolls = 50;
constexpr std::chrono::milliseconds kReleasePause{200};

}  // namespace

LoadState loadState(const System& sys, std::string_view target) {
  Launched printed = sys.launch({"print", std::string(target)});
  if (!printed.error) return {Loaded::kYes, {}};
  if (unknownService(printed)) return {Loaded::kNo, {}};
  return {Loaded::kUnknown, printed.error};
}

LoadState awaitRelease(const System& sys, std::string_view target) {
  LoadState state;
  for (int poll = 0; poll < kReleasePolls; ++poll) {
    state = loadState(sys, target);
    if (state.loaded != Loaded::kYes) break;
    sys.sleep(kReleasePause);
  }
  return state;
}

bool inProgress(const Launched& result) {
  return result.error && Contains(result.output, "Operation now in progress");
}

}  // namespace halvorix::service
