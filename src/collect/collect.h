// Reading this machine's security posture into one device report.
#pragma once

#include <string>

#include "base/context.h"
#include "collect/platform.h"
#include "report/report.h"

namespace halvorix::collect {

// Never fails as a whole: what a probe cannot read stays absent and becomes a problem entry.
// Every tool it starts is bound to ctx.
report::DeviceReport Collect(const Context& ctx, const std::string& agent_version);
report::DeviceReport Collect(const Context& ctx, const std::string& agent_version, const Platform& os);

}  // namespace halvorix::collect
