#include "scan/plan.h"

#include <arpa/inet.h>

#include <unordered_set>

#include "base/quote.h"
#include "base/strings.h"

namespace halvorix::scan {

namespace {

// A decimal number without sign or leading zeros, at most max.
bool ParseDecimal(std::string_view text, unsigned max, unsigned& out) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return false;
  out = value;
  return true;
}

bool IsIPv6(std::string_view text) {
  if (text.find(':') == std::string_view::npos) return false;
  in6_addr addr;
  return inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

std::uint32_t Mask(int bits) { return bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits); }

enum class Family { kNone, kV4, kV6 };

}  // namespace

const std::vector<Prefix>& privateRanges() {
  static const std::vector<Prefix> ranges = {
      {IPv4{0x0A000000}, 8},
      {IPv4{0xAC100000}, 12},
      {IPv4{0xC0A80000}, 16},
  };
  return ranges;
}

std::string FormatIPv4(IPv4 a) {
  const auto v = a.value;
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) + "." +
         std::to_string(v & 255);
}

std::string FormatPrefix(const Prefix& p) { return FormatIPv4(p.addr) + "/" + std::to_string(p.bits); }

bool ParseIPv4(std::string_view text, IPv4& out) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto dot = text.find('.');
    const bool last = i == 3;
    if (last != (dot == std::string_view::npos)) return false;
    unsigned octet = 0;
    if (!ParseDecimal(text.substr(0, dot), 255, octet)) return false;
    value = value << 8 | octet;
    if (!last) text.remove_prefix(dot + 1);
  }
  out = IPv4{value};
  return true;
}

bool Contains(const Prefix& p, IPv4 a) { return (a.value & Mask(p.bits)) == p.addr.value; }

IPv4 lastAddr(const Prefix& p) { return IPv4{p.addr.value | ~Mask(p.bits)}; }

Result<Prefix> ParseSubnet(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  Family family = Family::kNone;
  Prefix prefix;
  // An address, a slash and a length; failing that, a bare address.
  if (const auto slash = trimmed.find('/'); slash != std::string_view::npos) {
    const auto addr = trimmed.substr(0, slash);
    const auto length = trimmed.substr(slash + 1);
    unsigned bits = 0;
    if (ParseIPv4(addr, prefix.addr) && ParseDecimal(length, 32, bits)) {
      family = Family::kV4;
      prefix.bits = static_cast<int>(bits);
    } else if (IsIPv6(addr) && ParseDecimal(length, 128, bits)) {
      family = Family::kV6;
    }
  }
  if (family == Family::kNone && ParseIPv4(trimmed, prefix.addr)) {
    family = Family::kV4;
    prefix.bits = 32;
  }
  if (family == Family::kNone) {
    return Fail(errors::Errorf("{} is not a subnet such as 192.168.1.0/24", Quote(text)));
  }
  if (family != Family::kV4) return Fail(errors::Errorf("{}: only IPv4 subnets can be scanned", trimmed));
  prefix.addr.value &= Mask(prefix.bits);
  if (prefix.bits < kShortestPrefix) {
    return Fail(errors::Errorf("{} is too big: split it into /{} subnets (1,024 addresses) or smaller", trimmed,
                               kShortestPrefix));
  }
  for (const Prefix& range : privateRanges()) {
    if (Contains(range, prefix.addr) && range.bits <= prefix.bits) return prefix;
  }
  return Fail(errors::Errorf(
      "{} is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned", trimmed));
}

Result<Plan> plan(const std::vector<Subnet>& subnets) {
  if (subnets.empty()) return Fail(errors::Errorf("no subnets to scan"));
  if (subnets.size() > kMaxSubnets) return Fail(errors::Errorf("at most {} subnets per scan", kMaxSubnets));
  Plan result;
  std::unordered_set<std::uint32_t> planned;
  for (std::size_t i = 0; i < subnets.size(); ++i) {
    auto prefix = ParseSubnet(subnets[i].CIDR);
    if (!prefix) return Fail(prefix.error());
    result.prefixes.push_back(*prefix);
    std::uint32_t first = prefix->addr.value;
    std::uint32_t last = lastAddr(*prefix).value;
    if (prefix->bits < 31) {
      ++first;
      --last;
    }
    // 64-bit walk so that the end of the address space cannot wrap around.
    for (std::uint64_t a = first; a <= last; ++a) {
      if (!planned.insert(static_cast<std::uint32_t>(a)).second) continue;
      result.targets.push_back(target{IPv4{static_cast<std::uint32_t>(a)}, static_cast<int>(i)});
      if (result.targets.size() > kMaxAddresses) {
        return Fail(errors::Errorf("at most {} addresses per scan", kMaxAddresses));
      }
    }
  }
  return result;
}

}  // namespace halvorix::scan
