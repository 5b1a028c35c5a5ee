#include "collect/platform.h"
#include "scan/run.h"

namespace halvorix::scan {

std::vector<ownAddr> ownAddresses() {
  std::vector<ownAddr> out;
  auto interfaces = collect::NewSystemPlatform()->Interfaces();
  if (!interfaces) return out;
  for (const auto& iface : *interfaces) {
    if (!iface.up || iface.loopback) continue;
    std::string mac;
    static const char* kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < iface.hardware.size(); ++i) {
      if (i) mac += ':';
      mac += kHex[iface.hardware[i] >> 4];
      mac += kHex[iface.hardware[i] & 0x0F];
    }
    mac = normaliseMAC(mac);
    if (!usableMAC(mac)) mac.clear();
    if (!iface.addresses) continue;
    for (const auto& a : *iface.addresses) {
      const auto& b = a.bytes;
      if (a.length == 4) {
        out.push_back({IPv4{std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]}, mac});
      } else if (a.length == 16 && std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                 b[10] == 0xFF && b[11] == 0xFF) {
        // An IPv4 address stored in the IPv4-in-IPv6 form.
        out.push_back(
            {IPv4{std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]}, mac});
      }
    }
  }
  return out;
}

}  // namespace halvorix::scan
