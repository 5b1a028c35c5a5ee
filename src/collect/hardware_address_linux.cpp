#include <linux/if_packet.h>

#include <algorithm>

#include "collect/hardware_address.h"

namespace halvorix::collect {

std::optional<std::vector<std::uint8_t>> HardwareAddress(const sockaddr* address) {
  if (address->sa_family != AF_PACKET) return std::nullopt;
  const auto* ll = reinterpret_cast<const sockaddr_ll*>(address);
  if (ll->sll_halen == 0) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
  std::vector<std::uint8_t> bytes(ll->sll_addr, ll->sll_addr + length);
  bool all_zero = true;
  for (auto b : bytes) all_zero = all_zero && b == 0;
  // The loopback and tunnels report an all-zero address: no hardware address at all.
  if (all_zero) return std::nullopt;
  return bytes;
}

}  // namespace halvorix::collect
