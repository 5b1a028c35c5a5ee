#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <map>

#include "collect/platform.h"
#include "scan/run.h"

namespace halvorix::scan {

namespace {

// The prefix length of every IPv4 interface address, from its network mask. The collector's
// interface list has no masks; the links of this machine are read here.
std::map<IPv4, int> PrefixLengths() {
  std::map<IPv4, int> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_netmask || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
    const std::uint32_t bits = ntohl(mask->sin_addr.s_addr);
    // Only a contiguous mask names a link; anything else is taken as no link at all.
    const int length = std::countl_one(bits);
    const std::uint32_t contiguous = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    out[IPv4{ntohl(in->sin_addr.s_addr)}] = bits == contiguous ? length : 32;
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

std::vector<ownAddr> ownAddresses() {
  std::vector<ownAddr> out;
  auto interfaces = collect::NewSystemPlatform()->Interfaces();
  if (!interfaces) return out;
  const std::map<IPv4, int> lengths = PrefixLengths();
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
      const IPv4 addr{std::uint32_t(b[k]) << 24 | std::uint32_t(b[k + 1]) << 16 | std::uint32_t(b[k + 2]) << 8 |
                      b[k + 3]};
      const auto length = lengths.find(addr);
      out.push_back({addr, mac, length == lengths.end() ? 32 : length->second});
    }
  }
  return out;
}

}  // namespace halvorix::scan
