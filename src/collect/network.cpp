#include "collect/network.h"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

namespace halvorix::collect {

namespace {

// The IPv4 form of an address, including one carried as ::ffff:a.b.c.d.
bool AsIPv4(const IPAddress& ip, std::uint8_t out[4]) {
  if (ip.length == 4) {
    std::copy_n(ip.bytes.begin(), 4, out);
    return true;
  }
  for (int i = 0; i < 10; ++i) {
    if (ip.bytes[i] != 0) return false;
  }
  if (ip.bytes[10] != 0xff || ip.bytes[11] != 0xff) return false;
  std::copy_n(ip.bytes.begin() + 12, 4, out);
  return true;
}

bool UsableIPv4(const std::uint8_t a[4]) {
  const bool unspecified = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
  const bool loopback = a[0] == 127;
  const bool link_local = a[0] == 169 && a[1] == 254;
  const bool multicast = a[0] >= 224 && a[0] <= 239;
  return !(unspecified || loopback || link_local || multicast);
}

bool UsableIPv6(const std::array<std::uint8_t, 16>& b) {
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  const bool unspecified = zero_prefix && b[15] == 0;
  const bool loopback = zero_prefix && b[15] == 1;
  const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  const bool multicast = b[0] == 0xff;
  return !(unspecified || loopback || link_local || multicast);
}

// RFC 5952 text: lower-case hex groups, the longest run of two or more zero groups (the first of
// equal runs) written as "::", and never the dotted tail that C libraries give ::/96 addresses.
std::string IPv6Text(const std::array<std::uint8_t, 16>& b) {
  int groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = b[2 * i] << 8 | b[2 * i + 1];
  int best_start = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_length) best_start = i, best_length = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    text += fmt::format("{:x}", groups[i]);
  }
  return text;
}

std::string MacText(const std::vector<std::uint8_t>& hardware) {
  std::string text;
  for (std::size_t i = 0; i < hardware.size(); ++i) {
    if (i) text += ':';
    text += fmt::format("{:02x}", hardware[i]);
  }
  return text;
}

}  // namespace

std::pair<report::Interface, bool> toInterface(const std::string& name, const std::vector<std::uint8_t>& hardware,
                                               const std::vector<IPAddress>& addresses) {
  report::Interface iface;
  iface.Name = name;
  iface.MAC = MacText(hardware);
  for (const IPAddress& ip : addresses) {
    std::uint8_t v4[4];
    if (AsIPv4(ip, v4)) {
      if (!UsableIPv4(v4)) continue;
      char text[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, v4, text, sizeof text);
      iface.IPv4.emplace_back(text);
    } else if (ip.length == 16) {
      if (!UsableIPv6(ip.bytes)) continue;
      iface.IPv6.push_back(IPv6Text(ip.bytes));
    }
  }
  const bool usable = !iface.IPv4.empty() || !iface.IPv6.empty();
  return {std::move(iface), usable};
}

Result<std::vector<report::Interface>> interfaces(const Platform& os) {
  auto raw = os.Interfaces();
  if (!raw) return Fail(raw.error());
  std::vector<report::Interface> kept;
  for (const RawInterface& r : *raw) {
    if (!r.up || r.loopback) continue;
    if (!r.addresses) continue;  // addresses unreadable: skipped without a problem
    auto [iface, usable] = toInterface(r.name, r.hardware, *r.addresses);
    if (usable) kept.push_back(std::move(iface));
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  return kept;
}

}  // namespace halvorix::collect
