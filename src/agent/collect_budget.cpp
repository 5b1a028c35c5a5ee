#include "agent/commands.h"

namespace halvorix::agent {

report::DeviceReport collectWithinBudget(const Context& ctx, const Env& env) {
  auto [budget, cancel] = WithTimeout(ctx, env.collectBudget);
  ScopedCancel released(cancel);
  return env.collect(budget);
}

}  // namespace halvorix::agent
