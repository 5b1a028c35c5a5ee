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

#include "scan/fake_dialer.h"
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
  std::chrono::nanoseconds answerAfter{0};  // how long each answer takes
  bool silent = false;                      // no answer at all for addresses that neither accept nor refuse
  // Neighbours that come into the ARP table `after` their knock-th knock (others: never, unless in
  // arp): the ones before it were lost, or ignored.
  struct ARPAnswer {
    int knock = 1;
    std::chrono::nanoseconds after{0};
  };
  std::map<std::string, ARPAnswer> answersARP;
  PretendClock* clock = nullptr;  // the scan's clock when set; the steady clock otherwise

  std::mutex mu;
  std::vector<std::string> dialed;
  std::vector<SteadyTime> dialedAt;
  std::vector<std::string> looked;
  std::map<std::string, std::vector<SteadyTime>> knocked;  // address → the times of its knocks
  std::vector<std::string> knockOrder;
  std::vector<SteadyTime> readAt;  // the ARP reads
  int inFlight = 0, mostInFlight = 0;
  std::function<void(const std::string&)> onDial;  // called on every attempt, outside the lock

  SteadyTime Now() const { return clock ? clock->Now() : std::chrono::steady_clock::now(); }

  FakeDialer::Answer AnswerFor(IPv4 a, int port) const {
    const std::string ip = FormatIPv4(a);
    if (refusesAll.count(ip)) return {Error::Wrap("dial tcp " + ip + ": connection refused", ErrRefused()), answerAfter};
    auto it = accepts.find(ip);
    if (it == accepts.end()) {
      if (silent) return {std::nullopt, {}};
      return {Error::New("i/o timeout"), answerAfter};
    }
    if (it->second.count(port)) return {Error{}, answerAfter};
    return {errors::FromErrno(ECONNREFUSED), answerAfter};
  }

  Options Hooked() {
    Options o;
    o.PerSecond = 100000;
    o.Hostname = "scanner-1";
    o.Version = "0.6.0";
    if (clock) o.pretendNow = [c = clock] { return c->Now(); };
    o.dial = [this]() -> halvorix::Result<std::unique_ptr<Dialer>> {
      FakeDialer::Hooks hooks;
      hooks.begun = [this](std::uint64_t, IPv4 a, int port) {
        const std::string address = FormatIPv4(a) + ":" + std::to_string(port);
        {
          std::lock_guard lock(mu);
          dialed.push_back(address);
          dialedAt.push_back(Now());
          mostInFlight = std::max(mostInFlight, ++inFlight);
        }
        if (onDial) onDial(address);
      };
      hooks.ended = hooks.abandoned = [this](std::uint64_t) {
        std::lock_guard lock(mu);
        --inFlight;
      };
      hooks.knocked = [this](IPv4 a) {
        std::lock_guard lock(mu);
        knocked[FormatIPv4(a)].push_back(Now());
        knockOrder.push_back(FormatIPv4(a));
      };
      return std::unique_ptr<Dialer>(std::make_unique<FakeDialer>(
          [this](IPv4 a, int port) { return AnswerFor(a, port); }, hooks, clock));
    };
    o.readARP = [this](const Context&) -> halvorix::Result<ARPMap> {
      std::lock_guard lock(mu);
      const auto now = Now();
      readAt.push_back(now);
      if (arpError) return Fail(arpError);
      ARPMap table = arp;
      for (const auto& [ip, answer] : answersARP) {
        auto k = knocked.find(ip);
        if (k == knocked.end() || k->second.size() < static_cast<std::size_t>(answer.knock)) continue;
        if (now - k->second[static_cast<std::size_t>(answer.knock - 1)] >= answer.after) {
          table[IP(ip.c_str())] = "00:1b:63:84:45:77";
        }
      }
      return table;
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
    std::lock_guard lock(mu);
    int n = 0;
    for (const auto& d : dialed) n += d.substr(0, d.find(':')) == ip;
    return n;
  }

  int KnocksOn(const std::string& ip) {
    std::lock_guard lock(mu);
    auto it = knocked.find(ip);
    return it == knocked.end() ? 0 : static_cast<int>(it->second.size());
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
  net.answerAfter = 200us;
  Options o = net.Hooked();
  o.PerSecond = 4000;
  o.Workers = 3;
  const auto start = std::chrono::steady_clock::now();
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/24", ""}}, o);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(got);
  ASSERT_EQ(net.dialed.size(), 2032u);
  // Ticks come every 250 µs, so 2,032 attempts need at least 2,031 periods after the first.
  EXPECT_GE(elapsed, 2031 * 250us);
  EXPECT_LE(net.mostInFlight, 3);
  EXPECT_GE(net.mostInFlight, 1);
  EXPECT_EQ(net.inFlight, 0) << "every attempt ended or was given up";

  // Ports in list order; within a port every address has been tried before the next port starts.
  std::vector<int> portOrder;
  for (const auto& d : net.dialed) {
    const int port = std::stoi(d.substr(d.find(':') + 1));
    if (portOrder.empty() || portOrder.back() != port) portOrder.push_back(port);
  }
  EXPECT_EQ(portOrder, (std::vector<int>{22, 80, 443, 445, 3389, 9100, 554, 62078}));
}

// Attempts that get no answer are given up at their limit, never earlier, and free their slot:
// with 4 in flight and a 30 ms limit all of them are made.
TEST(Run, SilentAttemptsEndAtTheirLimit) {
  FakeNet net;
  net.silent = true;
  Options o = net.Hooked();
  o.Workers = 4;
  o.DialTimeout = 30ms;
  std::map<std::uint64_t, SteadyTime> begun;
  std::vector<std::chrono::nanoseconds> held;
  std::mutex mu;
  o.dial = [&]() -> halvorix::Result<std::unique_ptr<Dialer>> {
    FakeDialer::Hooks hooks;
    hooks.begun = [&](std::uint64_t id, IPv4, int) {
      std::lock_guard lock(mu);
      begun[id] = std::chrono::steady_clock::now();
      net.mostInFlight = std::max(net.mostInFlight, static_cast<int>(begun.size()));
    };
    hooks.ended = [](std::uint64_t) { ADD_FAILURE() << "a silent attempt was reported as ended"; };
    hooks.abandoned = [&](std::uint64_t id) {
      std::lock_guard lock(mu);
      held.push_back(std::chrono::steady_clock::now() - begun.at(id));
      begun.erase(id);
    };
    return std::unique_ptr<Dialer>(std::make_unique<FakeDialer>(
        [](IPv4, int) { return FakeDialer::Answer{std::nullopt, {}}; }, hooks));
  };
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/29", ""}}, o);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Devices.empty());
  ASSERT_EQ(held.size(), 6u * 8);
  for (const auto& h : held) EXPECT_GE(h, 30ms);
  EXPECT_LE(net.mostInFlight, 4);
}

// However the ticks are taken, no second holds more than PerSecond attempts.
TEST(Run, NoSecondHoldsMoreThanPerSecond) {
  FakeNet net;
  Options o = net.Hooked();
  o.PerSecond = 400;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/26", ""}}, o);  // 62 x 8 = 496 attempts
  ASSERT_TRUE(got);
  ASSERT_EQ(net.dialedAt.size(), 496u);
  for (std::size_t k = 400; k < net.dialedAt.size(); ++k) {
    ASSERT_GE(net.dialedAt[k] - net.dialedAt[k - 400], 1s) << "attempt " << k;
  }
}

// After a slow ARP read the second sweep starts at the pace, not with the ticks saved up.
TEST(Run, NoBurstAfterTheARPRead) {
  FakeNet net;
  // Devices that only the ARP table shows: their second pass waits for the read.
  for (int i = 1; i <= 60; ++i) net.arp[IP(("192.168.1." + std::to_string(i)).c_str())] = "00:1b:63:84:45:e6";
  Options o = net.Hooked();
  o.PerSecond = 1000;
  SteadyTime arpDone;
  std::vector<SteadyTime> secondPass;
  std::mutex mu;
  net.onDial = [&](const std::string&) {
    std::lock_guard lock(mu);
    if (arpDone != SteadyTime{}) secondPass.push_back(std::chrono::steady_clock::now());
  };
  auto read = o.readARP;
  o.readARP = [&](const Context& ctx) -> halvorix::Result<ARPMap> {
    std::this_thread::sleep_for(200ms);
    auto table = read(ctx);
    std::lock_guard lock(mu);
    arpDone = std::chrono::steady_clock::now();
    return table;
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

// A device's names are asked as soon as it is known to be live, not after the sweep: the lookup
// of a device found at the first attempt starts while the sweep's last attempt is still open.
// (The addresses that do not accept stay silent, so that last attempt holds its slot for the
// whole limit; the bound does not depend on how fast the machine is.)
TEST(Run, NamesAskedWhileTheSweepRuns) {
  FakeNet net;
  net.silent = true;
  net.accepts["192.168.1.1"] = {22};
  net.named["192.168.1.1"] = {"first.lan", "", "", "", ""};
  Options o = net.Hooked();
  o.DialTimeout = 2s;
  std::mutex mu;
  std::optional<SteadyTime> asked, lastBegun;
  auto names = o.names;
  o.names = [&](const Context& ctx, IPv4 a) {
    {
      std::lock_guard lock(mu);
      if (!asked) asked = std::chrono::steady_clock::now();
    }
    return names(ctx, a);
  };
  net.onDial = [&](const std::string& address) {
    if (address != "192.168.1.6:62078") return;
    std::lock_guard lock(mu);
    lastBegun = std::chrono::steady_clock::now();
  };
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/29", ""}}, o);
  ASSERT_TRUE(got);
  ASSERT_TRUE(asked && lastBegun);
  EXPECT_LT(*asked, *lastBegun + o.DialTimeout) << "the lookup started only after the sweep's last attempt ended";
  ASSERT_EQ(got->Devices.size(), 1u);
  EXPECT_EQ(got->Devices[0].DNSName, "first.lan");
}

// On a link of the scanning machine only the addresses that answer ARP get connection attempts:
// each planned address is knocked on, again while it is not in the table, and an address whose
// neighbour stays silent gets nothing more. A neighbour that answers late, within the wait, is
// found like the others.
TEST(Run, LinkAddressesProbedOnlyWhenTheyAnswerARP) {
  PretendClock clock;
  FakeNet net;
  net.clock = &clock;
  net.own = {{IP("192.168.1.20"), "00:aa:bb:cc:dd:ee", 24}, {IP("10.1.0.5"), "", 16}};
  net.arp[IP("192.168.1.6")] = "00:1b:63:84:45:e6";  // answers at once, refuses everything
  net.refusesAll = {"192.168.1.6", "192.168.1.20"};
  net.answersARP["192.168.1.9"] = {1, 150ms};  // answers late, accepts 80
  net.accepts["192.168.1.9"] = {80};
  net.accepts["192.168.1.30"] = {22};  // would accept, but never answers ARP
  net.refusesAll.insert("10.1.0.6");   // behind an interface without a hardware address: routed
  Options o = net.Hooked();
  o.NeighbourWait = 300ms;
  o.PerSecond = 2000;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/24", ""}, {"10.1.0.0/29", ""}}, o);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Problems.empty());

  std::vector<std::string> found;
  for (const auto& d : got->Devices) found.push_back(d.IP);
  EXPECT_EQ(found, (std::vector<std::string>{"192.168.1.6", "192.168.1.9", "192.168.1.20", "10.1.0.5", "10.1.0.6"}));
  const Device* late = Find(*got, "192.168.1.9");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->MAC, "00:1b:63:84:45:77");
  EXPECT_EQ(late->OpenPorts, std::vector<int>{80});
  EXPECT_EQ(late->SeenBy, (std::vector<std::string>{"arp", "tcp"}));
  const Device* self = Find(*got, "192.168.1.20");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->SeenBy, (std::vector<std::string>{"self", "tcp"}));

  // Knocks: every link address but the scanner's own, and nothing routed. The two that came into
  // the table (within the first read's 250 ms, and all 253 first knocks take 127 ms) once, the
  // others three times.
  EXPECT_EQ(std::set<std::string>(net.knockOrder.begin(), net.knockOrder.end()).size(), 253u);
  EXPECT_EQ(net.knockOrder.size(), 2u + 251u * 3);
  EXPECT_EQ(net.KnocksOn("192.168.1.6"), 1);
  EXPECT_EQ(net.KnocksOn("192.168.1.9"), 1);
  EXPECT_EQ(net.KnocksOn("192.168.1.30"), 3);
  EXPECT_EQ(net.KnocksOn("192.168.1.20"), 0);
  EXPECT_EQ(net.KnocksOn("10.1.0.6"), 0);

  struct Want {
    const char* ip;
    int dials;
  };
  const Want wants[] = {
      {"192.168.1.6", 24},   // answered ARP: both port lists
      {"192.168.1.9", 24},   // answered late: the same
      {"192.168.1.20", 24},  // the scanner itself refuses: live, so both lists
      {"192.168.1.30", 0},   // silent neighbour: nothing but the knocks
      {"192.168.1.100", 0},
      {"10.1.0.5", 8},   // own address on a routed prefix, silent
      {"10.1.0.1", 8},   // routed and silent: the first list only
      {"10.1.0.6", 24},  // routed and refusing
  };
  for (const auto& w : wants) EXPECT_EQ(net.DialsTo(w.ip), w.dials) << w.ip;
  // No attempt on the late neighbour before its knock.
  std::lock_guard lock(net.mu);
  for (std::size_t k = 0; k < net.dialed.size(); ++k) {
    if (net.dialed[k].rfind("192.168.1.9:", 0) == 0) {
      EXPECT_GE(net.dialedAt[k], net.knocked.at("192.168.1.9").front() + 150ms);
    }
  }
}

// A neighbour whose first ARP requests are lost is knocked on again, about kKnockAgain after the
// last knock, three knocks at most, and found when it answers a later one. An address that never
// comes into the table has all three knocks and is given up only when the wait after its last one
// has passed: the neighbour planned last answers its third knock just before that wait ends.
TEST(Run, KnocksAgainUntilTheTableHoldsTheAddress) {
  PretendClock clock;
  FakeNet net;
  net.clock = &clock;
  net.own = {{IP("192.168.1.20"), "00:aa:bb:cc:dd:ee", 24}};
  struct Case {
    const char* ip;
    int answers;  // the knock it answers (0: none)
    std::chrono::milliseconds after;
    int knocks;
  };
  const Case cases[] = {
      {"192.168.1.2", 1, 0ms, 1},      // answers the first request
      {"192.168.1.3", 2, 0ms, 2},      // the first one is lost
      {"192.168.1.4", 3, 0ms, 3},      // the first two are lost
      {"192.168.1.5", 2, 1300ms, 3},   // answers the second, too late to spare the third knock
      {"192.168.1.6", 0, 0ms, 3},      // nobody
      {"192.168.1.14", 3, 1150ms, 3},  // answers the third late, within the wait
  };
  for (const auto& c : cases) {
    if (c.answers) net.answersARP[c.ip] = {c.answers, c.after};
  }
  Options o = net.Hooked();
  o.PerSecond = 300;
  o.NeighbourWait = 1200ms;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/28", ""}}, o);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Problems.empty());

  SteadyTime lastKnock{};
  for (const auto& c : cases) {
    const Device* d = Find(*got, c.ip);
    EXPECT_EQ(d != nullptr, c.answers != 0) << c.ip;
    if (d) {
      EXPECT_EQ(d->SeenBy, std::vector<std::string>{"arp"}) << c.ip;
    }
    EXPECT_EQ(net.DialsTo(c.ip), c.answers ? 24 : 0) << c.ip;
    ASSERT_EQ(net.KnocksOn(c.ip), c.knocks) << c.ip;
    const auto& at = net.knocked.at(c.ip);
    for (std::size_t k = 1; k < at.size(); ++k) {
      // Nothing else keeps the pace busy here, so each comes when it is due.
      EXPECT_GE(at[k] - at[k - 1], kKnockAgain) << c.ip << " knock " << k + 1;
      EXPECT_LT(at[k] - at[k - 1], kKnockAgain + 20ms) << c.ip << " knock " << k + 1;
    }
    lastKnock = std::max(lastKnock, at.back());
  }
  // Of the 14 addresses .2 had one knock, .3 two and the twelve others three.
  EXPECT_EQ(net.knockOrder.size(), 1u + 2 + 12 * 3);
  for (const auto& [ip, at] : net.knocked) EXPECT_LE(at.size(), 3u) << ip;

  // The last read is the one made when the wait after the last knock ends, and none comes later.
  ASSERT_FALSE(net.readAt.empty());
  EXPECT_GE(net.readAt.back(), lastKnock + o.NeighbourWait);
  EXPECT_LT(net.readAt.back(), lastKnock + o.NeighbourWait + 250ms);
  for (const auto& [ip, at] : net.knocked) {
    if (!Find(*got, ip)) {
      EXPECT_GE(net.readAt.back(), at.back() + o.NeighbourWait) << ip;
    }
  }
}

// Knocks take their turns of the pacing clock like the connection attempts: with 50 a second, no
// second holds more than 50 sends of both kinds, and a knock due again while the clock is busy
// waits for its turn, never sooner than kKnockAgain after the last. An address that is in the
// table before its turn is never knocked on; one found after its first knock is not knocked again.
TEST(Run, KnocksArePacedWithTheAttempts) {
  PretendClock clock;
  FakeNet net;
  net.clock = &clock;
  net.own = {{IP("192.168.1.20"), "00:aa:bb:cc:dd:ee", 24}};
  net.arp[IP("192.168.1.2")] = "00:1b:63:84:45:e2";   // known before the first read
  net.arp[IP("192.168.1.60")] = "00:1b:63:84:45:e6";  // and long before its turn
  net.answersARP["192.168.1.3"] = {2, 0ms};
  net.refusesAll = {"192.168.1.2", "192.168.1.3", "192.168.1.60"};
  Options o = net.Hooked();
  o.PerSecond = 50;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/26", ""}}, o);
  ASSERT_TRUE(got);
  for (const char* ip : {"192.168.1.2", "192.168.1.3", "192.168.1.60"}) {
    ASSERT_TRUE(Find(*got, ip)) << ip;
    EXPECT_EQ(net.DialsTo(ip), 24) << ip;
  }
  EXPECT_EQ(net.KnocksOn("192.168.1.2"), 1);
  EXPECT_EQ(net.KnocksOn("192.168.1.3"), 2);
  EXPECT_EQ(net.KnocksOn("192.168.1.60"), 0);
  EXPECT_EQ(net.KnocksOn("192.168.1.61"), 3);

  std::vector<SteadyTime> sends = net.dialedAt;
  for (const auto& [ip, at] : net.knocked) {
    sends.insert(sends.end(), at.begin(), at.end());
    for (std::size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], kKnockAgain) << ip;
  }
  // 58 silent addresses with three knocks, two more knocks, and 3 x 24 + 8 attempts (the scanner's own).
  ASSERT_EQ(sends.size(), 58u * 3 + 3 + 3 * 24 + 8);
  std::sort(sends.begin(), sends.end());
  for (std::size_t k = 50; k < sends.size(); ++k) {
    ASSERT_GE(sends[k] - sends[k - 50], 1s) << "send " << k;
  }
}

// A plan of one link address: after its knock nothing else is under way, and the loop must still
// come back for the reads that decide it; and when the device answers no attempt, the scan ends
// with the last attempt's time-out, which comes after the last read.
TEST(Run, SingleLinkAddressEnds) {
  struct Case {
    const char* name;
    bool silent;
    std::vector<std::string> seenBy;
  };
  const Case cases[] = {
      {"accepts", false, {"arp", "tcp"}},
      {"ignores every attempt", true, {"arp"}},
  };
  for (const auto& c : cases) {
    FakeNet net;
    net.own = {{IP("192.168.1.20"), "00:aa:bb:cc:dd:ee", 24}};
    net.answersARP["192.168.1.11"] = {1, 0ms};
    if (!c.silent) net.accepts["192.168.1.11"] = {22};
    net.silent = c.silent;
    Options o = net.Hooked();
    o.NeighbourWait = 20ms;
    o.DialTimeout = 300ms;
    o.PerSecond = 1000;
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
    ScopedCancel release(cancel);
    auto got = scan::Run(ctx, {{"192.168.1.11", ""}}, o);
    ASSERT_TRUE(got) << c.name;
    EXPECT_TRUE(got->Problems.empty()) << c.name << ": " << got->Problems.back().Message;
    ASSERT_EQ(got->Devices.size(), 1u) << c.name;
    EXPECT_EQ(got->Devices[0].SeenBy, c.seenBy) << c.name;
    EXPECT_EQ(net.DialsTo("192.168.1.11"), 24) << c.name;
  }
}

// When the table cannot be read the link is not known, so its addresses get the routed sweep,
// and the failure is one problem.
TEST(Run, UnreadableTableSweepsTheLink) {
  FakeNet net;
  net.own = {{IP("192.168.1.2"), "00:aa:bb:cc:dd:ee", 29}};
  net.arpError = Error::New("reading the ARP table with /usr/sbin/arp: exit status 1");
  net.refusesAll = {"192.168.1.3"};
  Options o = net.Hooked();
  o.NeighbourWait = 50ms;
  auto got = scan::Run(Context::Background(), {{"192.168.1.0/29", ""}}, o);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->Problems.size(), 1u);
  EXPECT_EQ(got->Problems[0].Area, "arp");
  EXPECT_EQ(got->Problems[0].Message, "reading the ARP table with /usr/sbin/arp: exit status 1");
  EXPECT_EQ(net.DialsTo("192.168.1.1"), 8);
  EXPECT_EQ(net.DialsTo("192.168.1.3"), 24);
  EXPECT_EQ(net.DialsTo("192.168.1.6"), 8);
  ASSERT_EQ(got->Devices.size(), 2u);
  EXPECT_EQ(got->Devices[0].IP, "192.168.1.2");
  EXPECT_EQ(got->Devices[1].IP, "192.168.1.3");
}

TEST(Run, CancelledMidSweepGivesACompleteResult) {
  FakeNet net;
  net.accepts["192.168.1.3"] = {22};
  auto [ctx, cancel] = WithCancel(Context::Background());
  Options o = net.Hooked();
  o.PerSecond = 20000;
  std::atomic<int> calls{0};
  net.onDial = [&, cancel = cancel](const std::string&) {
    if (++calls == 300) cancel();
  };
  // The default reader fails on an ended context; the fake does the same.
  o.readARP = [](const Context& c) -> halvorix::Result<ARPMap> {
    if (auto err = c.Err()) return Fail(errors::Wrapf(err, "reading the ARP table with /usr/sbin/arp: {}", err));
    return ARPMap{};
  };
  std::atomic<int> lateLookups{0};
  auto names = o.names;
  o.names = [&](const Context& c, IPv4 a) {
    if (c.Done()) ++lateLookups;
    return names(c, a);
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
  EXPECT_EQ(lateLookups.load(), 0) << "no lookups start after the end";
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

TEST(RateWindow, OpensASecondAfterTheSendLimitPlacesBack) {
  const SteadyTime t0{};
  RateWindow window(3);
  EXPECT_EQ(window.Open(), SteadyTime::min());  // fewer than 3 so far: no wait
  window.Record(t0);
  window.Record(t0 + 1ms);
  EXPECT_EQ(window.Open(), SteadyTime::min());
  window.Record(t0 + 2ms);
  EXPECT_EQ(window.Open(), t0 + 1s);  // the fourth waits for the first to be a second old
  window.Record(t0 + 1s);
  EXPECT_EQ(window.Open(), t0 + 1ms + 1s);
  window.Record(t0 + 1s + 1ms);
  window.Record(t0 + 1s + 2ms);
  EXPECT_EQ(window.Open(), t0 + 2s);
}

TEST(Options, Defaults) {
  Options o;
  o.defaults();
  EXPECT_EQ(o.DialTimeout, 800ms);
  EXPECT_EQ(o.Workers, 64);
  EXPECT_EQ(o.PerSecond, 300);
  EXPECT_EQ(o.NameTimeout, 1500ms);
  EXPECT_EQ(o.NeighbourWait, 1200ms);
  EXPECT_EQ(o.Trigger, "manual");
  EXPECT_EQ(o.Hostname, "");
  EXPECT_EQ(o.Version, "");
  EXPECT_TRUE(o.dial && o.readARP && o.names && o.ownAddrs);
  EXPECT_FALSE(o.pretendNow) << "the steady clock unless a test sets one";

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
