// The usable network interfaces of the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "collect/platform.h"
#include "report/report.h"

namespace halvorix::collect {

// The interfaces that are up, not loopback and have at least one usable address, by name.
Result<std::vector<report::Interface>> interfaces(const Platform& os);

// One interface's record; false when no address is left after dropping loopback, link-local,
// unspecified and multicast addresses.
std::pair<report::Interface, bool> toInterface(const std::string& name, const std::vector<std::uint8_t>& hardware,
                                               const std::vector<IPAddress>& addresses);

}  // namespace halvorix::collect
