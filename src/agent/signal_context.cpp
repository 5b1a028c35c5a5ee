#include <signal.h>

#include "agent/commands.h"
#include "base/signals.h"

namespace halvorix::agent {

std::pair<Context, CancelFunc> signalContext(std::chrono::nanoseconds limit) {
  auto [signalled, stop_listening] = NotifyContext(Context::Background(), {SIGINT, SIGTERM});
  auto [ctx, cancel] = WithTimeout(signalled, limit);
  CancelFunc release = [cancel, stop_listening] {
    cancel();
    stop_listening();
  };
  return {ctx, release};
}

}  // namespace halvorix::agent
