// The link-layer address in an interface entry, where the system reports one.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace halvorix::collect {

// The hardware address bytes of a link-layer socket address; nothing for other families or an
// empty address.
std::optional<std::vector<std::uint8_t>> HardwareAddress(const sockaddr* address);

}  // namespace halvorix::collect
