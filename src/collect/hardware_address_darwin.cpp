#include <sys/types.h>
#include <sys/socket.h>
#include <net/if_dl.h>

#include "collect/hardware_address.h"

namespace halvorix::collect {

std::optional<std::vector<std::uint8_t>> HardwareAddress(const sockaddr* address) {
  if (address->sa_family != AF_LINK) return std::nullopt;
  const auto* dl = reinterpret_cast<const sockaddr_dl*>(address);
  if (dl->sdl_alen == 0) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(LLADDR(dl));
  return std::vector<std::uint8_t>(bytes, bytes + dl->sdl_alen);
}

}  // namespace halvorix::collect
