// What may be scanned, and the ordered list of addresses a scan probes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "scan/subnet.h"

namespace halvorix::scan {

// An IPv4 address as a 32-bit number, most significant octet first.
struct IPv4 {
  std::uint32_t value = 0;
  auto operator<=>(const IPv4&) const = default;
};

struct Prefix {
  IPv4 addr;  // the network address, host bits cleared
  int bits = 32;
  auto operator<=>(const Prefix&) const = default;
};

inline constexpr int kShortestPrefix = 22;
inline constexpr std::size_t kMaxSubnets = 16;
inline constexpr std::size_t kMaxAddresses = 4096;

// The three private IPv4 ranges, in the order they are tried.
const std::vector<Prefix>& privateRanges();

std::string FormatIPv4(IPv4 a);
std::string FormatPrefix(const Prefix& p);  // 192.168.1.0/24
// Strict dotted-decimal: four numbers 0-255 without leading zeros.
bool ParseIPv4(std::string_view text, IPv4& out);
bool Contains(const Prefix& p, IPv4 a);

// Checks one subnet text and gives its normalised prefix.
halvorix::Result<Prefix> ParseSubnet(std::string_view text);

// The last address of a prefix: the network address with every host bit set.
IPv4 lastAddr(const Prefix& p);

// One address to probe and the position of the requested subnet that owns it.
struct target {
  IPv4 addr;
  int subnet = 0;
};

struct Plan {
  std::vector<Prefix> prefixes;  // one per requested subnet, in the requested order
  std::vector<target> targets;   // subnets in order, ascending within each, every address once
};

halvorix::Result<Plan> plan(const std::vector<Subnet>& subnets);

}  // namespace halvorix::scan
