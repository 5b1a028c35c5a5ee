#include "scan/run.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "scan/pacing.h"

namespace halvorix::scan {
namespace {

using namespace std::chrono_literals;

IPv4 IP(const char* text) {
  IPv4 a;
  EXPECT_TRUE(ParseIPv4(text, a)) << text;
  return a;
}

// A pretend network behind the hooks: what each address does with a connection attempt.
struct FakeNet {
  std::map<std::string, std::set<int>> accepts;  // address → ports that accept; others refused
  std::set<std::string> refusesAll;
  ARPMap arp;
  Error arpError;
  std::map<std::string, names> named;
  std::vector<ownAddr> own;

  std::mutex mu;
  std::vector<std::string> dialed;
  std::vector<std::string> looked;

  Options Hooked() {
    Options o;
    o.PerSecond = 100000;
    o.Hostname = "scanner-1";
    o.Version = "0.6.0";
    o.dial = [this](const Context&, const std::string& address) -> Error {
      const std::string ip = address.substr(0, address.find(':'));
      const int port = std::stoi(address.substr(address.find(':') + 1));
      {
        std::lock_guard lock(mu);
        dialed.push_back(address);
      }
      if (refusesAll.count(ip)) return Error::Wrap("dial tcp " + address + ": connection refused", ErrRefused());
      auto it = accepts.find(ip);
      if (it == accepts.end()) return Error::New("i/o timeout");
      if (it->second.count(port)) return {};
      return errors::FromErrno(ECONNREFUSED);
    };
    o.readARP = [this](const Context&) -> halvorix::Result<ARPMap> {
      if (arpError) return Fail(arpError);
      return arp;
    };
    o.names = [this](const Context&, IPv4 a) {
      std::lock_guard lock(mu);
      looked.push_back(FormatIPv4(a));
      auto it = named.find(FormatIPv4(a));
      return it == named.end() ? names{} : it->second;
    };
    o.ownAddrs = [this] { return own; };
    return o;
  }

  int DialsTo(const std::string& ip) {
    int n = 0;
    for (const auto& d : dialed) n += d.substr(0, d.find(':')) == ip;
    return n;
  }
};

const Device* Find(const Result& r, const std::string& ip) {
  for (const auto& d : r.Devices) {
    if (d.IP == ip) return &d;
  }
  return nullptr;
}

TEST(Run, DevicesAndSubnets) {
  FakeNet net;
  net.accepts["192.168.1.5"] = {80};                    // routed-like: no ARP entry
  net.accepts["192.168.1.7"] = {8080, 443, 22, 62078};  // ports from both passes
  net.refusesAll = {"192.168.1.6", "10.9.9.9"};
  net.arp[IP("192.168.1.6")] = "00:1b:63:84:45:e6";    // on the link and refusing
  net.arp[IP("192.168.1.8")] = "00:1b:63:84:45:e8";    // ignores every attempt
  net.arp[IP("192.168.9.1")] = "00:1b:63:84:45:e9";    // outside the plan
  net.named["192.168.1.7"] = {"nas.lan", "NAS", "WORKGROUP", "nas.local", "00:11:22:33:44:55"};
  net.named["10.9.9.9"] = {"", "PRINTER", "", "", "00:11:22:33:44:66"};
  net.own = {{IP("192.168.1.20"), "00:aa:bb:cc:dd:ee"}, {IP("10.0.0.5"), ""}};

  std::vector<Subnet> subnets = {{"192.168.1.77/24", "  Main   office "},
                                 {"192.168.1.0/25", std::string(200, 'x')},
                                 {"10.9.9.9", ""},
                                 {"192.168.2.0/24", " \t "}};
  auto got = scan::Run(Context::Background(), subnets, net.Hooked());
  ASSERT_TRUE(got) << got.error().Text();
  const Result& r = *got;

  EXPECT_EQ(r.Schema, "halvorix.agent.network-scan/v1");
  EXPECT_EQ(r.Trigger, "manual");
  EXPECT_EQ(r.AgentVersion, "0.6.0");
  EXPECT_EQ(r.Scanner.Hostname, "scanner-1");
  EXPECT_EQ(r.Scanner.IPv4, (std::vector<std::string>{"10.0.0.5", "192.168.1.20"}));
  EXPECT_TRUE(r.Problems.empty());
  EXPECT_LE(r.StartedAt, r.FinishedAt);

  std::vector<std::string> order;
  for (const auto& d : r.Devices) order.push_back(d.IP);
  EXPECT_EQ(order, (std::vector<std::string>{"192.168.1.5", "192.168.1.6", "192.168.1.7", "192.168.1.8",
                                             "192.168.1.20", "10.9.9.9"}));

  const Device* routed = Find(r, "192.168.1.5");
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->Subnet, "192.168.1.0/24");
  EXPECT_EQ(routed->OpenPorts, std::vector<int>{80});
  EXPECT_EQ(routed->SeenBy, std::vector<std::string>{"tcp"});
  EXPECT_EQ(routed->MAC, "");

  const Device* refusing = Find(r, "192.168.1.6");
  ASSERT_TRUE(refusing);
  EXPECT_TRUE(refusing->OpenPorts.empty());
  EXPECT_EQ(refusing->SeenBy, (std::vector<std::string>{"arp", "tcp"}));
  EXPECT_EQ(refusing->MAC, "00:1b:63:84:45:e6");

  const Device* nas = Find(r, "192.168.1.7");
  ASSERT_TRUE(nas);
  EXPECT_EQ(nas->OpenPorts, (std::vector<int>{22, 443, 8080, 62078}));
  EXPECT_EQ(nas->SeenBy, (std::vector<std::string>{"mdns", "netbios", "tcp"}));
  EXPECT_EQ(nas->DNSName, "nas.lan");
  EXPECT_EQ(nas->NetBIOSDomain, "WORKGROUP");
  EXPECT_EQ(nas->MAC, "00:11:22:33:44:55");  // from NetBIOS, as there is no ARP entry

  const Device* silent = Find(r, "192.168.1.8");
  ASSERT_TRUE(silent);
  EXPECT_EQ(silent->SeenBy, std::vector<std::string>{"arp"});
  EXPECT_TRUE(silent->OpenPorts.empty());

  const Device* self = Find(r, "192.168.1.20");
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->Self);
  EXPECT_EQ(self->SeenBy, std::vector<std::string>{"self"});
  EXPECT_EQ(self->MAC, "00:aa:bb:cc:dd:ee");

  const Device* printer = Find(r, "10.9.9.9");
  ASSERT_TRUE(printer);
  EXPECT_EQ(printer->Subnet, "10.9.9.9/32");
  EXPECT_EQ(printer->SeenBy, (std::vector<std::string>{"netbios", "tcp"}));
  EXPECT_EQ(printer->MAC, "00:11:22:33:44:66");
  EXPECT_FALSE(Find(r, "192.168.9.1"));

  // Live devices get the second pass (8 + 16 attempts); others only the first; names only for live ones.
  EXPECT_EQ(net.DialsTo("192.168.1.5"), 24);
  EXPECT_EQ(net.DialsTo("192.168.1.8"), 24);
  EXPECT_EQ(net.DialsTo("192.168.1.20"), 8);
  EXPECT_EQ(net.DialsTo("192.168.1.100"), 8);
  EXPECT_EQ(std::set<std::string>(net.looked.begin(), net.looked.end()),
            (std::set<std::string>{"192.168.1.5", "192.168.1.6", "192.168.1.7", "192.168.1.8", "10.9.9.9"}));
  EXPECT_EQ(net.looked.size(), 5u);

  ASSERT_EQ(r.Subnets.size(), 4u);
  EXPECT_EQ(EncodeCompact(ToJson(r.Subnets[0])),
            R"({"cidr":"192.168.1.0/24","label":"Main office","addresses":254,"found":5,"local":true})");
  EXPECT_EQ(EncodeCompact(ToJson(r.Subnets[1])), R"({"cidr":"192.168.1.0/25","label":")" + std::string(120, 'x') +
                                                     R"(","addresses":0,"found":0,"local":true})");
  EXPECT_EQ(EncodeCompact(ToJson(r.Subnets[2])), R"({"cidr":"10.9.9.9/32","addresses":1,"found":1,"local":false})");
  EXPECT_EQ(EncodeCompact(ToJson(r.Subnets[3])), R"({"cidr":"192.168.2.0/24","addresses":254,"found":0,"local":false})");
}

TEST(Run, RefusedPlanProbesNothing) {
  FakeNet net;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/24", ""}, {"8.8.8.0/24", ""}}, net.Hooked());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "8.8.8.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned");
  EXPECT_TRUE(net.dialed.empty());
}

TEST(Run, NothingFoundAndARPFailure) {
  FakeNet net;
  net.arpError = Error::New("reading the ARP table with /usr/sbin/arp: exit status 1");
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/30", ""}}, net.Hooked());
  ASSERT_TRUE(got);
  EXPECT_EQ(EncodeCompact(ToJson(*got)["devices"]), "[]");
  ASSERT_EQ(got->Problems.size(), 1u);
  EXPECT_EQ(got->Problems[0].Area, "arp");
  EXPECT_EQ(got->Problems[0].Message, "reading the ARP table with /usr/sbin/arp: exit status 1");
  EXPECT_EQ(got->Subnets[0].Found, 0);
  EXPECT_FALSE(got->Subnets[0].Local);
  EXPECT_TRUE(got->Scanner.IPv4.empty());
}

// 254 addresses, 8 ports: 2,032 attempts, each on a tick of its own, never more than Workers
// attempts at once, and the first port on every address before the second.
TEST(Run, PacingOrderAndConcurrency) {
  FakeNet net;
  Options o = net.Hooked();
  o.PerSecond = 4000;
  o.Workers = 3;
  std::atomic<int> inFlight{0}, most{0};
  auto inner = o.dial;
  o.dial = [&](const Context& ctx, const std::string& a) {
    const int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(200us);
    Error err = inner(ctx, a);
    --inFlight;
    return err;
  };
  const auto start = std::chrono::steady_clock::now();
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/24", ""}}, o);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got);
  ASSERT_EQ(net.dialed.size(), 2032u);
  // Ticks come every 250 µs, so 2,032 attempts need at least 2,031 periods after the first.
  EXPECT_GE(elapsed, 2031 * 250us);
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);

  // Ports in list order; within a port every address has been tried before the next port starts.
  // One worker, so that the order recorded is the order the attempts were handed out in (with
  // several, a worker held up between taking an attempt and recording it reorders the record).
  FakeNet single;
  Options one = single.Hooked();
  one.PerSecond = 4000;
  one.Workers = 1;
  ASSERT_TRUE(scan::Run(Context::Background(), {{"192.168.1.0/24", ""}}, one));
  ASSERT_EQ(single.dialed.size(), 2032u);
  std::vector<int> portOrder;
  for (const auto& d : single.dialed) {
    const int port = std::stoi(d.substr(d.find(':') + 1));
    if (portOrder.empty() || portOrder.back() != port) portOrder.push_back(port);
  }
  EXPECT_EQ(portOrder, (std::vector<int>{22, 80, 443, 445, 3389, 9100, 554, 62078}));
}

// After a slow ARP read the second sweep starts at the pace, not with the ticks saved up.
TEST(Run, NoBurstAfterTheARPRead) {
  FakeNet net;
  for (int i = 1; i <= 60; ++i) net.refusesAll.insert("192.168.1." + std::to_string(i));
  Options o = net.Hooked();
  o.PerSecond = 1000;
  SteadyTime arpDone;
  std::vector<SteadyTime> secondPass;
  std::mutex mu;
  auto innerDial = o.dial;
  o.dial = [&](const Context& ctx, const std::string& a) {
    {
      std::lock_guard lock(mu);
      if (arpDone != SteadyTime{}) secondPass.push_back(std::chrono::steady_clock::now());
    }
    return innerDial(ctx, a);
  };
  o.readARP = [&](const Context&) -> halvorix::Result<ARPMap> {
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(mu);
    arpDone = std::chrono::steady_clock::now();
    return ARPMap{};
  };
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/26", ""}}, o);
  ASSERT_TRUE(got);
  ASSERT_EQ(secondPass.size(), 60u * 16);
  std::sort(secondPass.begin(), secondPass.end());
  // Attempt k (from 1) may start no earlier than k - 2 periods after the read: one tick may be
  // waiting, the others come one period apart. Saved-up ticks would start 200 at once.
  for (std::size_t k = 1; k <= secondPass.size(); ++k) {
    const auto floor = static_cast<long>(k >= 2 ? k - 2 : 0) * 1ms;
    ASSERT_GE(secondPass[k - 1] - arpDone, floor) << "attempt " << k;
  }
}

TEST(Run, CancelledMidSweepGivesACompleteResult) {
  FakeNet net;
  net.accepts["192.168.1.3"] = {22};
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o = net.Hooked();
  o.PerSecond = 20000;
  std::atomic<int> calls{0};
  auto inner = o.dial;
  o.dial = [&, cancel = cancel](const Context& c, const std::string& a) {
    if (++calls == 300) cancel();
    return inner(c, a);
  };
  // The default reader fails on an ended context; the fake does the same.
  o.readARP = [](const Context& c) -> halvorix::Result<ARPMap> {
    if (auto err = c.Err()) return Fail(errors::Wrapf(err, "reading the ARP table with /usr/sbin/arp: {}", err));
    return ARPMap{};
  };
  auto got = scan::Run(ctx, {{"192.168.1.0/24", ""}}, o);
  ASSERT_TRUE(got);
  EXPECT_LT(calls.load(), 2032);
  ASSERT_EQ(got->Problems.size(), 2u);
  EXPECT_EQ(got->Problems[0].Area, "arp");
  EXPECT_EQ(got->Problems[0].Message, "reading the ARP table with /usr/sbin/arp: context canceled");
  EXPECT_EQ(got->Problems[1].Area, "scan");
  EXPECT_EQ(got->Problems[1].Message, "the scan was stopped before it finished: context canceled");
  ASSERT_EQ(got->Devices.size(), 1u);
  EXPECT_EQ(got->Devices[0].IP, "192.168.1.3");
  EXPECT_TRUE(net.looked.empty()) << "no lookups start after the end";
  EXPECT_EQ(got->Subnets.size(), 1u);
}

TEST(Run, DeadlineEndsTheScan) {
  FakeNet net;
  Options o = net.Hooked();
  o.PerSecond = 1000;  // 2,032 ticks would take two seconds
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  ScopedCancel release(cancel);
  auto got = scan::Run(ctx, {{"192.168.1.0/24", ""}}, o);
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->Problems.empty());
  EXPECT_EQ(got->Problems.back().Message, "the scan was stopped before it finished: context deadline exceeded");
  EXPECT_LT(net.dialed.size(), 2032u);
}

TEST(PacingClock, DropsUnclaimedTicks) {
  const SteadyTime t0{};
  PacingClock clock(10ms, t0);
  EXPECT_EQ(clock.Claim(t0), t0 + 10ms);           // first tick lies one period ahead
  EXPECT_EQ(clock.Claim(t0 + 10ms), t0 + 20ms);     // claimed in time: the next one
  EXPECT_EQ(clock.Claim(t0 + 95ms), t0 + 95ms);     // a pause: one waiting tick, taken at once
  EXPECT_EQ(clock.Claim(t0 + 95ms), t0 + 100ms);    // then the regular grid again, no burst
  EXPECT_EQ(clock.Claim(t0 + 100ms), t0 + 110ms);
  EXPECT_EQ(clock.Claim(t0 + 100ms), t0 + 120ms);   // claims ahead queue behind each other
}

TEST(Options, Defaults) {
  Options o;
  o.defaults();
  EXPECT_EQ(o.DialTimeout, 800ms);
  EXPECT_EQ(o.Workers, 64);
  EXPECT_EQ(o.PerSecond, 300);
  EXPECT_EQ(o.NameTimeout, 1500ms);
  EXPECT_EQ(o.Trigger, "manual");
  EXPECT_EQ(o.Hostname, "");
  EXPECT_EQ(o.Version, "");
  EXPECT_TRUE(o.dial && o.readARP && o.names && o.ownAddrs);

  Options set;
  set.DialTimeout = -5ms;
  set.Workers = -1;
  set.PerSecond = 7;
  set.NameTimeout = 2s;
  set.Trigger = "schedule";
  set.defaults();
  EXPECT_EQ(set.DialTimeout, 800ms);
  EXPECT_EQ(set.Workers, 64);
  EXPECT_EQ(set.PerSecond, 7);
  EXPECT_EQ(set.NameTimeout, 2s);
  EXPECT_EQ(set.Trigger, "schedule");
}

TEST(Refused, Table) {
  EXPECT_TRUE(refused(ErrRefused()));
  EXPECT_TRUE(refused(Error::Wrap("dial: connection refused", ErrRefused())));
  EXPECT_TRUE(refused(errors::FromErrno(ECONNREFUSED)));
  EXPECT_TRUE(refused(errors::Wrapf(errors::FromErrno(ECONNREFUSED), "dial tcp 10.0.0.1:22: {}", "x")));
  EXPECT_FALSE(refused(Error{}));
  EXPECT_FALSE(refused(Error::New("connection refused")));  // the same text is not the marker
  EXPECT_FALSE(refused(errors::FromErrno(ETIMEDOUT)));
  EXPECT_FALSE(refused(errors::FromErrno(EHOSTUNREACH)));
  EXPECT_FALSE(refused(ErrCanceled()));
}

TEST(CleanLabel, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  Main   office ", "Main office"},
      {"a\tb\nc\u00a0d\u3000e", "a b c d e"},
      {" \t ", ""},
      {std::string(200, 'x'), std::string(120, 'x')},
      // Cut after the 120th byte even inside a two-byte character.
      {std::string(119, 'x') + "\u00e9z", std::string(119, 'x') + "\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanLabel(c.in), c.want) << c.in;
}

// The real dial against the loopback address: a listener accepts, a closed port refuses.
TEST(DialTCP, AcceptedAndRefusedOnLoopback) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string open = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  EXPECT_FALSE(dialTCP(Context::Background(), open, 5s));
  ::close(server);
  const Error err = dialTCP(Context::Background(), open, 5s);
  EXPECT_TRUE(refused(err)) << err.Text();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(dialTCP(ctx, open, 5s).Text(), "context canceled");
}

}  // namespace
}  // namespace halvorix::scan
