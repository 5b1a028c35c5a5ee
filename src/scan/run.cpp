#include "scan/run.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/strings.h"
#include "base/times.h"
#include "scan/pacing.h"

namespace halvorix::scan {

namespace {

using namespace std::chrono_literals;

// What the scan learned about one planned address.
struct host {
  bool alive = false;
  bool tcp = false;
  std::vector<int> ports;
  std::string mac;
  std::vector<std::string> seenBy;
};

struct job {
  std::size_t t = 0;
  int port = 0;
};

// A queue without buffer: Send returns only once a worker has taken the job.
class JobQueue {
 public:
  void Send(job j) {
    std::unique_lock lock(mu_);
    slot_ = j;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !slot_; });
  }
  bool Receive(job& j) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_ || closed_; });
    if (!slot_) return false;
    j = *slot_;
    slot_.reset();
    cv_.notify_all();
    return true;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<job> slot_;
  bool closed_ = false;
};

struct Sweep {
  const Context& ctx;
  const Options& options;
  const Plan& plan;
  PacingClock& clock;
  std::vector<host>& hosts;
  std::mutex& mu;

  void Run(const std::vector<std::size_t>& positions, std::span<const int> ports) {
    JobQueue queue;
    std::vector<std::thread> workers;
    for (int i = 0; i < options.Workers; ++i) workers.emplace_back([&] { Work(queue); });
    for (int port : ports) {
      for (std::size_t t : positions) {
        if (clock.Wait(ctx)) goto done;
        queue.Send(job{t, port});
      }
    }
  done:
    queue.Close();
    for (auto& w : workers) w.join();
  }

  void Work(JobQueue& queue) {
    job j;
    while (queue.Receive(j)) {
      const std::string address = FormatIPv4(plan.targets[j.t].addr) + ":" + std::to_string(j.port);
      const Error err = options.dial(ctx, address);
      if (err && !refused(err)) continue;
      std::lock_guard lock(mu);
      host& h = hosts[j.t];
      h.alive = true;
      h.tcp = true;
      if (!err) h.ports.push_back(j.port);
    }
  }
};

// Name lookups for the live positions, at most kLookupSlots at once.
std::vector<names> LookupAll(const Context& ctx, const Options& options, const Plan& plan,
                             const std::vector<std::size_t>& live) {
  std::vector<names> found(plan.targets.size());
  std::mutex mu;
  std::condition_variable cv;
  int busy = 0;
  std::vector<std::thread> started;
  for (std::size_t t : live) {
    if (ctx.Done()) break;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return busy < kLookupSlots; });
      ++busy;
    }
    started.emplace_back([&, t] {
      found[t] = options.names(ctx, plan.targets[t].addr);
      std::lock_guard lock(mu);
      --busy;
      cv.notify_all();
    });
  }
  for (auto& s : started) s.join();
  return found;
}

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
  if (Trigger.empty()) Trigger = "manual";
  if (!dial) dial = [timeout = DialTimeout](const Context& ctx, const std::string& a) { return dialTCP(ctx, a, timeout); };
  if (!readARP) readARP = scan::readARP;
  if (!names) names = [timeout = NameTimeout](const Context& ctx, IPv4 a) { return lookupNames(ctx, a, timeout); };
  if (!ownAddrs) ownAddrs = ownAddresses;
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

  std::vector<host> hosts(p.targets.size());
  std::mutex mu;
  const auto period = std::max<std::chrono::nanoseconds>(1ns, std::chrono::nanoseconds(1s) / options.PerSecond);
  PacingClock clock(period, std::chrono::steady_clock::now());
  Sweep sweep{ctx, options, p, clock, hosts, mu};

  std::vector<std::size_t> all(p.targets.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  sweep.Run(all, kFirstPassPorts);

  if (auto table = options.readARP(ctx); !table) {
    result.Problems.push_back({"arp", table.error().Text()});
  } else {
    std::map<IPv4, std::size_t> position;
    for (std::size_t i = 0; i < p.targets.size(); ++i) position[p.targets[i].addr] = i;
    for (const auto& [ip, mac] : *table) {
      auto it = position.find(ip);
      if (it == position.end()) continue;
      host& h = hosts[it->second];
      h.mac = mac;
      h.seenBy.push_back("arp");
      h.alive = true;
    }
  }

  std::vector<std::size_t> live;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].alive) live.push_back(i);
  }
  sweep.Run(live, kSecondPassPorts);
  const std::vector<names> found = LookupAll(ctx, options, p, live);

  std::map<IPv4, std::string> own;
  for (const auto& o : options.ownAddrs()) {
    own.emplace(o.addr, o.mac);
    result.Scanner.IPv4.push_back(FormatIPv4(o.addr));
  }
  SortUnique(result.Scanner.IPv4);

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
