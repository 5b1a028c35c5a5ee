#include "scan/arp.h"

#include <chrono>

#include "base/process.h"
#include "base/strings.h"

namespace halvorix::scan {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Matches \((\d+\.\d+\.\d+\.\d+)\) at ([0-9a-fA-F:]+) on<space> at pos. Written out by hand:
// the library's regular expressions recurse per character and overflow the stack on long
// output. Neither group can end in more than one way, so no backtracking is needed.
bool MatchEntry(std::string_view s, std::size_t pos, std::string_view& addr, std::string_view& mac, std::size_t& end) {
  std::size_t i = pos;
  if (i >= s.size() || s[i] != '(') return false;
  ++i;
  const std::size_t addrStart = i;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    const std::size_t digits = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i == digits) return false;
  }
  addr = s.substr(addrStart, i - addrStart);
  constexpr std::string_view kAt = ") at ";
  if (s.substr(i, kAt.size()) != kAt) return false;
  i += kAt.size();
  const std::size_t macStart = i;
  while (i < s.size() && (IsHex(s[i]) || s[i] == ':')) ++i;
  if (i == macStart) return false;
  mac = s.substr(macStart, i - macStart);
  constexpr std::string_view kOn = " on ";
  if (s.substr(i, kOn.size()) != kOn) return false;
  end = i + kOn.size();
  return true;
}

}  // namespace

Result<ARPMap> readARP(const Context& ctx) {
  auto out = runARP(ctx, kARPTool, {"-an"});
  if (!out) return Fail(out.error());
  return parseDarwinARP(*out);
}

Result<std::string> runARP(const Context& ctx, const std::string& path, const std::vector<std::string>& args) {
  auto [limited, cancel] = WithTimeout(ctx, std::chrono::seconds(30));
  ScopedCancel release(std::move(cancel));
  ProcessOutcome outcome = RunProcess(limited, path, args, OutputMode::kSeparate);
  if (outcome.error) return Fail(errors::Wrapf(outcome.error, "reading the ARP table with {}: {}", path, outcome.error));
  return std::move(outcome.out);
}

ARPMap parseDarwinARP(std::string_view output) {
  ARPMap table;
  std::size_t pos = 0;
  while ((pos = output.find('(', pos)) != std::string_view::npos) {
    std::string_view addr, mac;
    std::size_t end = 0;
    if (MatchEntry(output, pos, addr, mac, end)) {
      addARP(table, addr, mac);
      pos = end;
    } else {
      ++pos;
    }
  }
  return table;
}

void addARP(ARPMap& table, std::string_view addr, std::string_view mac) {
  IPv4 ip;
  if (!ParseIPv4(addr, ip)) return;
  std::string canonical = normaliseMAC(mac);
  if (!usableMAC(canonical)) return;
  table[ip] = std::move(canonical);
}

std::string normaliseMAC(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = ':';
  }
  s = ToLower(TrimSpace(s));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = s.find(':', start);
    parts.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 6) return "";
  std::string out;
  for (auto& part : parts) {
    if (part.size() == 1) part = "0" + part;
    if (part.size() != 2) return "";
    for (char c : part) {
      if (!IsDigit(c) && !(c >= 'a' && c <= 'f')) return "";
    }
    if (!out.empty()) out += ':';
    out += part;
  }
  return out;
}

std::string formatMAC(const std::uint8_t* bytes, std::size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += ':';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return normaliseMAC(text);
}

bool usableMAC(std::string_view canonical) {
  if (canonical.empty() || canonical == "00:00:00:00:00:00" || canonical == "ff:ff:ff:ff:ff:ff" ||
      canonical == "02:00:00:00:00:00") {
    return false;
  }
  const std::string parsed = normaliseMAC(canonical);
  if (parsed.empty()) return false;
  // The lowest bit of the first octet marks group (multicast) addresses.
  const char low = parsed[1];
  const int nibble = IsDigit(low) ? low - '0' : low - 'a' + 10;
  return (nibble & 1) == 0;
}

}  // namespace halvorix::scan
