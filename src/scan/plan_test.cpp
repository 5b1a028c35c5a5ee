#include "scan/plan.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace halvorix::scan {
namespace {

std::vector<Subnet> Subnets(std::initializer_list<const char*> cidrs) {
  std::vector<Subnet> out;
  for (const char* c : cidrs) out.push_back(Subnet{c, ""});
  return out;
}

TEST(ParseSubnet, AcceptsAndNormalises) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.0/24", "192.168.1.0/24"},
      {"  192.168.1.77/24 \t", "192.168.1.0/24"},
      {"10.1.2.3", "10.1.2.3/32"},
      {"192.168.0.0/22", "192.168.0.0/22"},
      {"192.168.3.255/22", "192.168.0.0/22"},
      {"172.31.255.0/24", "172.31.255.0/24"},
      {"172.16.0.9/31", "172.16.0.8/31"},
      {"10.255.255.255/32", "10.255.255.255/32"},
  };
  for (const auto& c : cases) {
    auto got = ParseSubnet(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(FormatPrefix(*got), c.want) << c.text;
  }
}

TEST(ParseSubnet, RefusesWithTheRightMessage) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.0.0/21", "192.168.0.0/21 is too big: split it into /22 subnets (1,024 addresses) or smaller"},
      {"10.0.0.0/8", "10.0.0.0/8 is too big: split it into /22 subnets (1,024 addresses) or smaller"},
      {"172.16.0.0/12", "172.16.0.0/12 is too big: split it into /22 subnets (1,024 addresses) or smaller"},
      // Size is checked before the range, so a big public block is "too big".
      {" 8.8.0.0/16 ", "8.8.0.0/16 is too big: split it into /22 subnets (1,024 addresses) or smaller"},
      {"172.32.0.0/24",
       "172.32.0.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
      {"100.64.0.0/24",
       "100.64.0.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
      {"169.254.1.0/24",
       "169.254.1.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
      {"127.0.0.0/24",
       "127.0.0.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
      {"8.8.8.8", "8.8.8.8 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
      {"fd00::/64", "fd00::/64: only IPv4 subnets can be scanned"},
      {" fd00::1/128", "fd00::1/128: only IPv4 subnets can be scanned"},
      {"fe80::1", "\"fe80::1\" is not a subnet such as 192.168.1.0/24"},
      {"office", "\"office\" is not a subnet such as 192.168.1.0/24"},
      {" office\t", "\" office\\t\" is not a subnet such as 192.168.1.0/24"},
      {"", "\"\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.001.0/24", "\"192.168.001.0/24\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.0/024", "\"192.168.1.0/024\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.0/+24", "\"192.168.1.0/+24\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.0/33", "\"192.168.1.0/33\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.256", "\"192.168.1.256\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1", "\"192.168.1\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.0/", "\"192.168.1.0/\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.0/24/24", "\"192.168.1.0/24/24\" is not a subnet such as 192.168.1.0/24"},
      {"192.168.1.1.1", "\"192.168.1.1.1\" is not a subnet such as 192.168.1.0/24"},
  };
  for (const auto& c : cases) {
    auto got = ParseSubnet(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(LastAddr, SetsEveryHostBit) {
  EXPECT_EQ(FormatIPv4(lastAddr(*ParseSubnet("192.168.1.0/24"))), "192.168.1.255");
  EXPECT_EQ(FormatIPv4(lastAddr(*ParseSubnet("192.168.0.0/22"))), "192.168.3.255");
  EXPECT_EQ(FormatIPv4(lastAddr(*ParseSubnet("10.1.2.3"))), "10.1.2.3");
  EXPECT_EQ(FormatIPv4(lastAddr(Prefix{IPv4{0}, 0})), "255.255.255.255");
}

std::vector<std::string> Addresses(const Plan& p) {
  std::vector<std::string> out;
  for (const auto& t : p.targets) out.push_back(FormatIPv4(t.addr) + "@" + std::to_string(t.subnet));
  return out;
}

TEST(Plan, Table) {
  struct Case {
    std::vector<Subnet> subnets;
    std::size_t count;
    std::string first, last;  // "addr@subnet"
    std::string error;
  };
  std::vector<Subnet> sixteen, seventeen, fourBig, fiveBig;
  for (int i = 0; i < 17; ++i) {
    Subnet s{"10.0." + std::to_string(i) + ".0/24", ""};
    if (i < 16) sixteen.push_back(s);
    seventeen.push_back(s);
  }
  // The seventeenth subnet is refused before anything is parsed, even an invalid one.
  seventeen[3].CIDR = "office";
  for (int i = 0; i < 5; ++i) {
    Subnet s{"10.1." + std::to_string(i * 4) + ".0/22", ""};
    if (i < 4) fourBig.push_back(s);
    fiveBig.push_back(s);
  }
  const Case cases[] = {
      {Subnets({"192.168.1.0/24"}), 254, "192.168.1.1@0", "192.168.1.254@0", ""},
      {Subnets({" 192.168.1.77/24 "}), 254, "192.168.1.1@0", "192.168.1.254@0", ""},
      {Subnets({"10.1.2.3"}), 1, "10.1.2.3@0", "10.1.2.3@0", ""},
      {Subnets({"192.168.1.4/31"}), 2, "192.168.1.4@0", "192.168.1.5@0", ""},
      {Subnets({"192.168.1.4/30"}), 2, "192.168.1.5@0", "192.168.1.6@0", ""},
      {Subnets({"192.168.0.0/22"}), 1022, "192.168.0.1@0", "192.168.3.254@0", ""},
      {Subnets({"192.168.1.0/24", "192.168.1.0/25"}), 254, "192.168.1.1@0", "192.168.1.254@0", ""},
      {Subnets({"192.168.1.0/24", "192.168.1.0/24"}), 254, "192.168.1.1@0", "192.168.1.254@0", ""},
      {Subnets({"192.168.1.128/25", "192.168.1.0/24"}), 254, "192.168.1.129@0", "192.168.1.128@1", ""},
      {Subnets({"192.168.2.0/24", "192.168.1.0/24"}), 508, "192.168.2.1@0", "192.168.1.254@1", ""},
      {sixteen, 16 * 254, "10.0.0.1@0", "10.0.15.254@15", ""},
      {fourBig, 4088, "10.1.0.1@0", "10.1.15.254@3", ""},
      {fiveBig, 0, "", "", "at most 4096 addresses per scan"},
      {seventeen, 0, "", "", "at most 16 subnets per scan"},
      {{}, 0, "", "", "no subnets to scan"},
      {Subnets({"192.168.1.0/24", "192.168.2.0/24", "8.8.8.0/24", "office", "fd00::/64"}), 0, "", "",
       "8.8.8.0/24 is not a private range: only 10.x, 172.16-31.x and 192.168.x addresses are scanned"},
  };
  for (const auto& c : cases) {
    const std::string name = c.subnets.empty() ? "(none)" : c.subnets.front().CIDR;
    auto got = plan(c.subnets);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << name;
      EXPECT_EQ(got.error().Text(), c.error) << name;
      continue;
    }
    ASSERT_TRUE(got) << name << ": " << got.error().Text();
    EXPECT_EQ(got->prefixes.size(), c.subnets.size()) << name;
    auto addrs = Addresses(*got);
    ASSERT_EQ(addrs.size(), c.count) << name;
    EXPECT_EQ(addrs.front(), c.first) << name;
    EXPECT_EQ(addrs.back(), c.last) << name;
  }
}

TEST(Plan, LimitTripsExactlyPastTheLastAddress) {
  // 4,096 addresses fit exactly; one more fails.
  std::vector<Subnet> subnets;
  for (int i = 0; i < 4; ++i) subnets.push_back({"10.2." + std::to_string(i * 4) + ".0/22", ""});
  for (int i = 0; i < 8; ++i) subnets.push_back({"10.3.0." + std::to_string(i), ""});
  auto got = plan(subnets);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->targets.size(), 4096u);
  subnets.push_back({"10.3.0.8", ""});
  EXPECT_FALSE(plan(subnets));
  // A repeat adds nothing and so does not count.
  subnets.back() = {"10.3.0.7", ""};
  EXPECT_TRUE(plan(subnets));
}

// Brute-force model: every address of 0.0.0.0-255.255.255.255 is checked against each subnet by
// comparing masked bits, which shares nothing with the walk the plan makes.
TEST(Plan, MatchesBruteForceModel) {
  std::mt19937 rng(20261216);
  // Small neighbourhoods so that random subnets overlap often.
  const std::uint32_t bases[] = {0xC0A80000, 0x0A000000, 0xAC1F0000};
  for (int round = 0; round < 300; ++round) {
    std::vector<Subnet> subnets;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      const std::uint32_t base = bases[rng() % 3];
      const int bits = 22 + static_cast<int>(rng() % 11);
      const std::uint32_t addr = base | (rng() & 0x7FF);
      subnets.push_back({FormatIPv4(IPv4{addr}) + "/" + std::to_string(bits), ""});
    }
    auto got = plan(subnets);
    ASSERT_TRUE(got) << got.error().Text();

    std::vector<std::pair<std::uint32_t, int>> want;
    std::set<std::uint32_t> seen;
    for (int i = 0; i < n; ++i) {
      const auto slash = subnets[i].CIDR.find('/');
      IPv4 a;
      ASSERT_TRUE(ParseIPv4(subnets[i].CIDR.substr(0, slash), a));
      const int bits = std::stoi(subnets[i].CIDR.substr(slash + 1));
      const std::uint64_t size = std::uint64_t{1} << (32 - bits);
      const std::uint32_t network = static_cast<std::uint32_t>(a.value / size * size);
      EXPECT_EQ(got->prefixes[i].addr.value, network);
      EXPECT_EQ(got->prefixes[i].bits, bits);
      for (std::uint64_t k = 0; k < size; ++k) {
        if (size >= 4 && (k == 0 || k == size - 1)) continue;
        const auto addr = static_cast<std::uint32_t>(network + k);
        if (seen.insert(addr).second) want.push_back({addr, i});
      }
    }
    ASSERT_EQ(got->targets.size(), want.size()) << "round " << round;
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(got->targets[k].addr.value, want[k].first) << "round " << round << " index " << k;
      ASSERT_EQ(got->targets[k].subnet, want[k].second) << "round " << round << " index " << k;
    }
  }
}

}  // namespace
}  // namespace halvorix::scan
