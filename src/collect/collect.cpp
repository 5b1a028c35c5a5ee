#include "collect/collect.h"

#include "build_config.h"
#include "collect/collector.h"
#include "collect/network.h"
#include "collect/software.h"

namespace halvorix::collect {

report::DeviceReport Collect(const Context& ctx, const std::string& agent_version) {
  auto os = NewSystemPlatform();
  return Collect(ctx, agent_version, *os);
}

report::DeviceReport Collect(const Context& ctx, const std::string& agent_version, const Platform& os) {
  const SteadyTime start = os.Monotonic();
  collector c(os);
  c.r.Schema = report::kSchema;
  c.r.AgentVersion = agent_version;
  c.r.CollectedAt = TruncateToSeconds(os.Now());
  c.r.Device.Arch = build::kArch;

  if (auto name = os.Hostname()) {
    c.r.Device.Hostname = *name;
  } else {
    c.problem("device", "hostname: " + name.error().Text());
  }

  if (auto list = interfaces(os)) {
    c.r.Network = std::move(*list);
  } else {
    c.problem("network", list.error().Text());
  }

  collectPlatform(ctx, c);

  c.r.Software = dedupeSoftware(c.r.Software);
  c.r.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(os.Monotonic() - start).count();
  return std::move(c.r);
}

}  // namespace halvorix::collect
