#include "scan/run.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "base/times.h"
#include "scan/sweep.h"

namespace halvorix::scan {

namespace {

using namespace std::chrono_literals;

template <typename T>
void SortUnique(std::vector<T>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::string OSHostname() {
  // macOS has no HOST_NAME_MAX; its names are at most 255 bytes.
  char name[257] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

const Error& ErrRefused() {
  static const Error err = Error::Sentinel("connection refused");
  return err;
}

void Options::defaults() {
  if (DialTimeout <= 0ns) DialTimeout = 800ms;
  if (Workers <= 0) Workers = 64;
  if (PerSecond <= 0) PerSecond = 300;
  if (NameTimeout <= 0ns) NameTimeout = 1500ms;
  if (NeighbourWait <= 0ns) NeighbourWait = 1200ms;
  if (Trigger.empty()) Trigger = "manual";
  if (!dial) dial = NewPollDialer;
  if (!readARP) readARP = scan::readARP;
  if (!names) names = [timeout = NameTimeout](const Context& ctx, IPv4 a) { return lookupNames(ctx, a, timeout); };
  if (!ownAddrs) ownAddrs = ownAddresses;
}

bool onLink(const std::vector<ownAddr>& own, IPv4 a) {
  bool inside = false;
  for (const ownAddr& o : own) {
    if (o.addr == a) return false;
    const Prefix link{IPv4{o.bits == 0 ? 0 : o.addr.value & (~std::uint32_t{0} << (32 - o.bits))}, o.bits};
    // Only an interface with a hardware address asks its neighbours by ARP (a tunnel does not).
    inside = inside || (o.bits < 32 && !o.mac.empty() && Contains(link, a));
  }
  return inside;
}

bool refused(const Error& err) {
  if (!err) return false;
  if (errors::Is(err, ErrRefused())) return true;
  const Errno* code = errors::As<Errno>(err);
  return code && code->code == ECONNREFUSED;
}

std::string cleanLabel(std::string_view label) {
  std::string out;
  for (const auto& word : Fields(label)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  if (out.size() > 120) out.resize(120);
  return out;
}

halvorix::Result<scan::Result> Run(const Context& ctx, const std::vector<Subnet>& subnets, Options options) {
  options.defaults();
  auto planned = plan(subnets);
  if (!planned) return Fail(planned.error());
  const Plan& p = *planned;

  scan::Result result;
  result.AgentVersion = options.Version;
  result.Trigger = options.Trigger;
  result.StartedAt = TruncateToMilliseconds(Now());
  result.Scanner.Hostname = options.Hostname.empty() ? OSHostname() : options.Hostname;

  const std::vector<ownAddr> ownList = options.ownAddrs();
  std::map<IPv4, std::string> own;
  for (const auto& o : ownList) {
    own.emplace(o.addr, o.mac);
    result.Scanner.IPv4.push_back(FormatIPv4(o.addr));
  }
  SortUnique(result.Scanner.IPv4);

  std::vector<Reach> reach(p.targets.size(), Reach::kRouted);
  for (std::size_t i = 0; i < p.targets.size(); ++i) {
    if (own.count(p.targets[i].addr)) {
      reach[i] = Reach::kOwn;
    } else if (onLink(ownList, p.targets[i].addr)) {
      reach[i] = Reach::kLink;
    }
  }

  SweepOutcome swept{std::vector<host>(p.targets.size()), std::vector<names>(p.targets.size()), std::nullopt};
  if (auto dialer = options.dial(); dialer) {
    swept = sweep(ctx, p, reach, options, **dialer);
  } else {
    // Nothing can be probed without sockets; the result says why.
    result.Problems.push_back({"scan", "the scan could not start: " + dialer.error().Text()});
  }
  if (swept.arpProblem) result.Problems.push_back({"arp", swept.arpProblem->Text()});
  const std::vector<host>& hosts = swept.hosts;
  const std::vector<names>& found = swept.found;

  std::vector<std::int64_t> foundIn(p.prefixes.size()), addressesIn(p.prefixes.size());
  for (std::size_t i = 0; i < p.targets.size(); ++i) {
    const target& t = p.targets[i];
    ++addressesIn[static_cast<std::size_t>(t.subnet)];
    const auto self = own.find(t.addr);
    const bool isSelf = self != own.end();
    const host& h = hosts[i];
    if (!h.alive && !isSelf) continue;
    const names& n = found[i];
    Device d;
    d.IP = FormatIPv4(t.addr);
    d.Subnet = FormatPrefix(p.prefixes[static_cast<std::size_t>(t.subnet)]);
    d.MAC = h.mac;
    d.DNSName = n.dns;
    d.NetBIOSName = n.netbios;
    d.NetBIOSDomain = n.netbiosDomain;
    d.MDNSName = n.mdns;
    d.OpenPorts = h.ports;
    d.SeenBy = h.seenBy;
    d.Self = isSelf;
    if (h.tcp) d.SeenBy.push_back("tcp");
    if (!n.netbios.empty()) d.SeenBy.push_back("netbios");
    if (!n.mdns.empty()) d.SeenBy.push_back("mdns");
    if (isSelf) d.SeenBy.push_back("self");
    if (isSelf && d.MAC.empty()) d.MAC = self->second;
    if (d.MAC.empty()) d.MAC = n.mac;
    SortUnique(d.OpenPorts);
    SortUnique(d.SeenBy);
    result.Devices.push_back(std::move(d));
    ++foundIn[static_cast<std::size_t>(t.subnet)];
  }

  for (std::size_t k = 0; k < p.prefixes.size(); ++k) {
    SubnetResult s;
    s.CIDR = FormatPrefix(p.prefixes[k]);
    s.Label = cleanLabel(subnets[k].Label);
    s.Addresses = addressesIn[k];
    s.Found = foundIn[k];
    s.Local = std::any_of(own.begin(), own.end(), [&](const auto& o) { return Contains(p.prefixes[k], o.first); });
    result.Subnets.push_back(std::move(s));
  }

  if (auto err = ctx.Err()) {
    result.Problems.push_back({"scan", "the scan was stopped before it finished: " + err.Text()});
  }
  result.FinishedAt = TruncateToMilliseconds(Now());
  return result;
}

}  // namespace halvorix::scan
