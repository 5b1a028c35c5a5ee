#include "scan/arp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace halvorix::scan {
namespace {

std::map<std::string, std::string> Text(const ARPMap& table) {
  std::map<std::string, std::string> out;
  for (const auto& [ip, mac] : table) out[FormatIPv4(ip)] = mac;
  return out;
}

TEST(NormaliseMAC, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"0:1b:63:84:45:e6", "00:1b:63:84:45:e6"},
      {"00:1B:63:84:45:E6", "00:1b:63:84:45:e6"},
      {" 00-1b-63-84-45-e6\n", "00:1b:63:84:45:e6"},
      {"1:0:5e:0:0:fb", "01:00:5e:00:00:fb"},
      {"00:11:22:33:44", ""},
      {"00:11:22:33:44:55:66", ""},
      {"00:111:22:33:44:55", ""},
      {"00:11:22:33:44:", ""},
      {"00:11:22:33:44:5g", ""},
      {"(incomplete)", ""},
      {"", ""},
      {"0011.2233.4455", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normaliseMAC(c.in), c.want) << c.in;
}

TEST(UsableMAC, Table) {
  struct Case {
    const char* mac;
    bool want;
  };
  const Case cases[] = {
      {"00:1b:63:84:45:e6", true},  {"02:00:00:00:00:01", true},  {"fe:ff:ff:ff:ff:ff", true},
      {"", false},                  {"00:00:00:00:00:00", false}, {"ff:ff:ff:ff:ff:ff", false},
      {"02:00:00:00:00:00", false}, {"01:00:5e:00:00:fb", false}, {"33:33:00:00:00:01", false},
      {"not a mac", false},
  };
  for (const auto& c : cases) EXPECT_EQ(usableMAC(c.mac), c.want) << c.mac;
}

TEST(ParseDarwinARP, KeepsUsableUnicastEntries) {
  const std::string output =
      "? (192.168.1.10) at 0:1b:63:84:45:e6 on en0 ifscope [ethernet]\n"
      "? (192.168.1.11) at (incomplete) on en0 ifscope [ethernet]\n"
      "? (192.168.1.12) at 00:1B:63:84:45:E7 on en0 ifscope permanent [ethernet]\n"
      "? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]\n"
      "mdns.mcast.net (224.0.0.251) at 1:0:5e:0:0:fb on en0 ifscope permanent [ethernet]\n"
      "? (192.168.001.13) at 00:11:22:33:44:55 on en0 ifscope [ethernet]\n"
      "? (192.168.1.14) at 02:00:00:00:00:00 on en0 ifscope [ethernet]\n"
      "? (192.168.1.15) at 02:00:00:00:00:01 on en0 ifscope [ethernet]\n"
      "? (192.168.1.16) at 00:11:22:33:44 on en0 ifscope [ethernet]\n"
      "? (192.168.1.17) at 00:11:22:33:44:55 on\n"                         // no space after "on"
      "? (192.168.1.300) at 00:11:22:33:44:55 on en0\n"                    // octet above 255
      "junk (junk (10.0.0.1) at 0:0:0:0:0:1 on en1 (10.0.0.2) at 0:0:0:0:0:2 on en1\n"  // mid-line, twice
      "? (192.168.1.10) at 00:1b:63:84:45:e8 on en0 ifscope [ethernet]\n";  // a later line wins
  EXPECT_EQ(Text(parseDarwinARP(output)), (std::map<std::string, std::string>{
                                              {"10.0.0.1", "00:00:00:00:00:01"},
                                              {"10.0.0.2", "00:00:00:00:00:02"},
                                              {"192.168.1.10", "00:1b:63:84:45:e8"},
                                              {"192.168.1.12", "00:1b:63:84:45:e7"},
                                              {"192.168.1.15", "02:00:00:00:00:01"},
                                          }));
  EXPECT_TRUE(parseDarwinARP("").empty());
}

TEST(ParseDarwinARP, RecordedOutputs) {
  struct Case {
    const char* file;
    std::map<std::string, std::string> want;
  };
  const Case cases[] = {
      {"testdata/arp-a-hotspot-incomplete-permanent-names.txt",
       {{"172.20.10.1", "3a:e1:3d:5a:1a:64"}, {"172.20.10.2", "d8:3a:dd:c1:ba:55"}, {"172.20.10.8", "8a:cb:1d:e9:70:f8"}}},
      {"testdata/arp-an-getmac-10.12.6.txt", {{"10.0.2.2", "52:54:00:12:35:02"}, {"10.0.2.3", "52:54:00:12:35:03"}}},
      {"testdata/arp-an-getmac-osx-1.txt",
       {{"192.168.1.1", "58:6d:8f:07:c9:94"},
        {"192.168.1.118", "a4:5e:60:e3:ca:33"},
        {"192.168.1.120", "c4:8e:8f:61:82:db"},
        {"192.168.1.135", "18:4f:32:5a:64:05"},
        {"192.168.1.156", "14:cc:20:1a:99:00"}}},
  };
  for (const auto& c : cases) {
    auto text = ReadFile(c.file);
    ASSERT_TRUE(text) << text.error().Text();
    EXPECT_EQ(Text(parseDarwinARP(*text)), c.want) << c.file;
  }
}

TEST(ParseDarwinARP, LongOutputDoesNotExhaustTheStack) {
  std::string output = "? (" + std::string(200000, '1') + ".1.1.1) at " + std::string(200000, 'a') + " on x\n";
  output += "? (10.0.0.9) at 0:1:2:3:4:5 on en0\n";
  EXPECT_EQ(Text(parseDarwinARP(output)), (std::map<std::string, std::string>{{"10.0.0.9", "00:01:02:03:04:05"}}));
}

TEST(RunARP, ToolFailures) {
  testing::TempDir dir;
  const std::string failing = JoinPath(dir.Path(), "arp-fails");
  const std::string fine = JoinPath(dir.Path(), "arp-fine");
  testing::WriteAll(failing, "#!/bin/sh\necho partial; echo oops >&2; exit 1\n");
  testing::WriteAll(fine, "#!/bin/sh\necho \"? (10.0.0.1) at 0:1:2:3:4:5 on en0 $1\"; echo noise >&2\n");
  ASSERT_EQ(::chmod(failing.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(fine.c_str(), 0755), 0);

  auto out = runARP(Context::Background(), fine, {"-an"});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "? (10.0.0.1) at 0:1:2:3:4:5 on en0 -an\n");

  auto failed = runARP(Context::Background(), failing, {"-an"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "reading the ARP table with " + failing + ": exit status 1");

  const std::string missing = JoinPath(dir.Path(), "missing");
  auto absent = runARP(Context::Background(), missing, {"-an"});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().Text().rfind("reading the ARP table with " + missing + ": ", 0), 0u) << absent.error().Text();

  // A cancelled scan kills the tool.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto stopped = runARP(ctx, fine, {"-an"});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().Text().rfind("reading the ARP table with " + fine + ": ", 0), 0u);
}

}  // namespace
}  // namespace halvorix::scan
