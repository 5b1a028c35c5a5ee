#include "scan/result.h"

#include <gtest/gtest.h>

#include "base/testing/time_at.h"

namespace halvorix::scan {
namespace {

TEST(ResultJson, KeysOrderAndOmissions) {
  Result r;
  r.AgentVersion = "0.6.0";
  r.Trigger = "manual";
  r.StartedAt = Time(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5)) + std::chrono::hours(14) +
                std::chrono::minutes(7) + std::chrono::seconds(9) + std::chrono::microseconds(250999);
  r.FinishedAt = r.StartedAt + std::chrono::milliseconds(750);
  r.Scanner = {"mac-1", {}};
  r.Subnets = {{"192.168.1.0/24", "", 254, 2, true}, {"192.168.1.0/25", "Main office", 0, 0, false}};
  Device routed{"192.168.1.5", "192.168.1.0/24", "", "", "", "", "", {80}, {"tcp"}, false};
  Device self{"192.168.1.20", "192.168.1.0/24", "00:1b:63:84:45:e6", "mac-1.lan", "MAC1", "WORKGROUP", "mac-1.local",
              {}, {"arp", "self", "tcp"}, true};
  r.Devices = {routed, self};
  r.Problems = {{"arp", "reading the ARP table with /usr/sbin/arp: exit status 1"}};
  EXPECT_EQ(EncodeCompact(ToJson(r)),
            R"({"schema":"halvorix.agent.network-scan/v1","agent_version":"0.6.0","trigger":"manual",)"
            R"("started_at":"2026-03-05T14:07:09.25Z","finished_at":"2026-03-05T14:07:10Z",)"
            R"("scanner":{"hostname":"mac-1"},)"
            R"("subnets":[{"cidr":"192.168.1.0/24","addresses":254,"found":2,"local":true},)"
            R"({"cidr":"192.168.1.0/25","label":"Main office","addresses":0,"found":0,"local":false}],)"
            R"("devices":[{"ip":"192.168.1.5","subnet":"192.168.1.0/24","open_ports":[80],"seen_by":["tcp"]},)"
            R"({"ip":"192.168.1.20","subnet":"192.168.1.0/24","mac":"00:1b:63:84:45:e6","dns_name":"mac-1.lan",)"
            R"("netbios_name":"MAC1","netbios_domain":"WORKGROUP","mdns_name":"mac-1.local","open_ports":[],)"
            R"("seen_by":["arp","self","tcp"],"self":true}],)"
            R"("problems":[{"area":"arp","message":"reading the ARP table with /usr/sbin/arp: exit status 1"}]})");
}

TEST(ResultJson, EmptyListsAreWrittenAsEmpty) {
  Result r;
  r.Scanner = {"h", {"10.0.0.5", "192.168.1.2"}};
  const Json j = ToJson(r);
  EXPECT_EQ(EncodeCompact(j["devices"]), "[]");
  EXPECT_EQ(EncodeCompact(j["problems"]), "[]");
  EXPECT_EQ(EncodeCompact(j["scanner"]), R"({"hostname":"h","ipv4":["10.0.0.5","192.168.1.2"]})");
}

}  // namespace
}  // namespace halvorix::scan
