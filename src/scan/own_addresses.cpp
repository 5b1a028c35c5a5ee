#include <algorithm>

#include "collect/platform.h"
#include "scan/run.h"

namespace halvorix::scan {

std::vector<ownAddr> ownAddresses() {
  std::vector<ownAddr> out;
  auto interfaces = collect::NewSystemPlatform()->Interfaces();
  if (!interfaces) return out;
  for (const auto& iface : *interfaces) {
    if (!iface.up || iface.loopback) continue;
    std::string mac = formatMAC(iface.hardware.data(), iface.hardware.size());
    if (!usableMAC(mac)) mac.clear();
    if (!iface.addresses) continue;
    for (const auto& a : *iface.addresses) {
      const auto& b = a.bytes;
      // IPv4 addresses, also when stored in the IPv4-in-IPv6 form.
      const bool mapped = a.length == 16 &&
                          std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                          b[10] == 0xFF && b[11] == 0xFF;
      if (a.length != 4 && !mapped) continue;
      const std::size_t k = a.length == 4 ? 0 : 12;
      out.push_back({IPv4{std::uint32_t(b[k]) << 24 | std::uint32_t(b[k + 1]) << 16 | std::uint32_t(b[k + 2]) << 8 |
                          b[k + 3]},
                     mac});
    }
  }
  return out;
}

}  // namespace halvorix::scan
