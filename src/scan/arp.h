// The operating system's ARP table, read through its arp tool, and the rules on hardware-address
// text that the whole scanner shares.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scan/plan.h"

namespace halvorix::scan {

// IPv4 address to canonical hardware address (00:1b:63:84:45:e6).
using ARPMap = std::map<IPv4, std::string>;

inline constexpr const char* kARPTool = "/usr/sbin/arp";

// Runs the arp tool and parses its entries.
halvorix::Result<ARPMap> readARP(const Context& ctx);
// Runs path with args for at most 30 seconds and gives its standard output.
halvorix::Result<std::string> runARP(const Context& ctx, const std::string& path, const std::vector<std::string>& args);
// Entries of lines such as "? (192.168.1.1) at 0:11:22:33:44:55 on en0 ifscope [ethernet]";
// everything else is dropped.
ARPMap parseDarwinARP(std::string_view output);
// Adds one entry when the address is IPv4 and the hardware address is usable.
void addARP(ARPMap& table, std::string_view addr, std::string_view mac);
// Six octets as lower-case two-digit pairs joined by colons, or empty text.
std::string normaliseMAC(std::string_view text);
// Raw hardware-address bytes as lower-case two-digit pairs joined by colons, then normalised.
std::string formatMAC(const std::uint8_t* bytes, std::size_t n);
// Whether a canonical hardware address names one device (not empty, zero, broadcast, the
// placeholder 02:00:00:00:00:00 or a group address).
bool usableMAC(std::string_view canonical);

}  // namespace halvorix::scan
