#include "collect/collect.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "collect/tool_fake_test.h"
#include "collect/network.h"
#include "collect/software.h"

namespace halvorix::collect {
namespace {

using namespace std::chrono_literals;

IPAddress V6(std::initializer_list<std::uint8_t> prefix, std::initializer_list<std::uint8_t> suffix = {}) {
  std::array<std::uint8_t, 16> b{};
  std::copy(prefix.begin(), prefix.end(), b.begin());
  std::copy(suffix.begin(), suffix.end(), b.end() - static_cast<std::ptrdiff_t>(suffix.size()));
  return IPAddress::V6(b);
}

TEST(ToInterface, KeepsOnlyUsableAddresses) {
  const std::vector<std::uint8_t> mac = {0xAA, 0x0b, 0xcc, 0x0d, 0xee, 0xff};
  struct Case {
    const char* name;
    std::vector<IPAddress> addresses;
    const char* want;  // compact JSON, or null when the interface is not usable
  } cases[] = {
      {"MAC and link-local IPv6 only", {V6({0xfe, 0x80}, {1})}, nullptr},
      {"nothing at all", {}, nullptr},
      {"loopback, unspecified, multicast, IPv4 link-local",
       {IPAddress::V4(127, 0, 0, 1), IPAddress::V4(0, 0, 0, 0), IPAddress::V4(224, 0, 0, 251),
        IPAddress::V4(169, 254, 3, 4), V6({}, {1}), V6({}), V6({0xff, 0x02}, {0xfb})},
       nullptr},
      {"both families, in order",
       {IPAddress::V4(192, 168, 1, 20), V6({0xfe, 0x80}, {2}), V6({0x20, 0x01, 0x0d, 0xb8}, {1}),
        IPAddress::V4(10, 0, 0, 5)},
       R"({"name":"en0","mac":"aa:0b:cc:0d:ee:ff","ipv4":["192.168.1.20","10.0.0.5"],"ipv6":["2001:db8::1"]})"},
      {"IPv4 carried in IPv6 form", {V6({}, {0xff, 0xff, 192, 168, 7, 9})},
       R"({"name":"en0","mac":"aa:0b:cc:0d:ee:ff","ipv4":["192.168.7.9"]})"},
      {"mapped loopback is still loopback", {V6({}, {0xff, 0xff, 127, 0, 0, 1})}, nullptr},
  };
  for (const auto& c : cases) {
    auto [iface, usable] = toInterface("en0", mac, c.addresses);
    EXPECT_EQ(usable, c.want != nullptr) << c.name;
    if (c.want) {
      EXPECT_EQ(EncodeCompact(report::ToJson(iface)), c.want) << c.name;
    }
  }
}

TEST(ToInterface, IPv6InCanonicalTextForm) {
  struct Case {
    IPAddress address;
    const char* want;
  } cases[] = {
      {V6({0x20, 0x01, 0x0d, 0xb8}, {0x01}), "2001:db8::1"},
      {V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}), "2001:db8::1:0:0:1"},  // first of equal runs
      {V6({0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), "2001:0:0:1::1"},           // the longest run
      {V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {V6({0x20, 0x01, 0x0d, 0xb8}), "2001:db8::"},
      {V6({0xFD, 0xAB, 0x00, 0x0C}, {0xBE, 0xEF}), "fdab:c::beef"},
      // Hex throughout, never a dotted tail, whatever the C library would print.
      {V6({}, {1, 2, 3, 4}), "::102:304"},
      {V6({0x00, 0x64, 0xff, 0x9b}, {192, 0, 2, 1}), "64:ff9b::c000:201"},
  };
  for (const auto& c : cases) {
    auto [iface, usable] = toInterface("en0", {}, {c.address});
    ASSERT_TRUE(usable) << c.want;
    ASSERT_EQ(iface.IPv6.size(), 1u) << c.want;
    EXPECT_EQ(iface.IPv6[0], c.want);
  }
}

TEST(Interfaces, SkipsDownLoopbackAndUnreadableAndSortsByName) {
  testing::ToolFake os;
  std::vector<RawInterface> raw(5);
  raw[0] = {"en1", true, false, {}, std::vector<IPAddress>{IPAddress::V4(10, 0, 0, 2)}};
  raw[1] = {"lo0", true, true, {}, std::vector<IPAddress>{IPAddress::V4(10, 9, 9, 9)}};
  raw[2] = {"en0", true, false, {1, 2, 3, 4, 5, 6}, std::vector<IPAddress>{IPAddress::V4(192, 168, 0, 3)}};
  raw[3] = {"en2", false, false, {}, std::vector<IPAddress>{IPAddress::V4(10, 0, 0, 3)}};
  raw[4] = {"bridge0", true, false, {}, Fail(Error::New("no addresses"))};
  os.interfaces = raw;
  auto list = interfaces(os);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "en0");
  EXPECT_EQ((*list)[0].MAC, "01:02:03:04:05:06");
  EXPECT_EQ((*list)[1].Name, "en1");
}

TEST(DedupeSoftware, TrimsDropsDuplicatesAndSorts) {
  using report::Software;
  const std::vector<Software> in = {
      {"Zoom ", "5.0", "", "us.zoom", "", "machine"},
      {"  ", "1.0", "", "", "", "machine"},
      {"safari", "17.1", "", "", "", "machine"},
      {"Safari ", "17.1", "", "", "", "machine"},
      {"Safari", "17.1", "", "", "", "user"},
      {"Numbers", "9.0", "", "", "", "machine"},
      {"Numbers", "10.0", "", "", "", "machine"},
      {"\xC3\x89" "diteur", "1", "", "", "", "machine"},
      {"\xC3\xA9" "diteur", "1", "", "", "", "machine"},
  };
  std::vector<std::string> got;
  for (const auto& s : dedupeSoftware(in)) got.push_back(s.Name + "|" + s.Version + "|" + s.Scope);
  const std::vector<std::string> want = {
      "Numbers|10.0|machine", "Numbers|9.0|machine", "safari|17.1|machine", "Safari|17.1|user",
      "Zoom|5.0|machine",     "\xC3\x89" "diteur|1|machine",
  };
  EXPECT_EQ(got, want);
}

TEST(DedupeSoftware, LetterCaseOfEveryScript) {
  using report::Software;
  const std::vector<Software> in = {
      {"ấp Bắc", "1", "", "", "", "machine"}, {"Ấp Bắc", "1", "", "", "", "machine"},
      {"Ǆemal", "2", "", "", "", "machine"},  {"ǆemal", "2", "", "", "", "machine"},
      {"Άλφα", "3", "", "", "", "machine"},   {"άλφα", "3", "", "", "", "machine"},
      {"ＺＩＰ", "4", "", "", "", "machine"},  {"ｚｉｐ", "4", "", "", "", "machine"},
  };
  std::vector<std::string> got;
  for (const auto& s : dedupeSoftware(in)) got.push_back(s.Name + "|" + s.Version);
  // One entry each, the first seen kept, in the order of the lower-cased names.
  const std::vector<std::string> want = {"Ǆemal|2", "Άλφα|3", "ấp Bắc|1", "ＺＩＰ|4"};
  EXPECT_EQ(got, want);
}

TEST(Collect, ReportAlwaysComesBackWithHostAndNetworkProblems) {
  testing::ToolFake os;
  os.hostname = Fail(Error::New("hostname too long"));
  os.interfaces = Fail(Error::New("route ip+net: permission denied"));
  os.now = halvorix::Time(std::chrono::seconds(1772719629) + 987654321ns);
  const SteadyTime start{};
  os.monotonic = {start, start + 1234567us};
  const report::DeviceReport r = Collect(Context::Background(), "0.6.0", os);

  EXPECT_EQ(r.Schema, "halvorix.agent.device-report/v1");
  EXPECT_EQ(r.AgentVersion, "0.6.0");
  EXPECT_EQ(FormatRFC3339(r.CollectedAt), "2026-03-05T14:07:09Z");
  EXPECT_EQ(r.DurationMS, 1234);
  EXPECT_EQ(r.Device.Hostname, "");
  EXPECT_FALSE(r.Device.Arch.empty());
  ASSERT_GE(r.Problems.size(), 2u);
  EXPECT_EQ(r.Problems[0].Area, "device");
  EXPECT_EQ(r.Problems[0].Message, "hostname: hostname too long");
  EXPECT_EQ(r.Problems[1].Area, "network");
  EXPECT_EQ(r.Problems[1].Message, "route ip+net: permission denied");

  const Json j = report::ToJson(r);
  EXPECT_TRUE(j["network"].is_array() && j["network"].empty());
  EXPECT_TRUE(j["software"].is_array());
  EXPECT_FALSE(j.contains("scanner"));
}

}  // namespace
}  // namespace halvorix::collect
