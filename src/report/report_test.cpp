#include "report/report.h"

#include <gtest/gtest.h>

namespace halvorix::report {
namespace {

using namespace std::chrono;

halvorix::Time At(std::int64_t seconds, std::int64_t nanos = 0) {
  return halvorix::Time(duration_cast<nanoseconds>(std::chrono::seconds(seconds)) + nanoseconds(nanos));
}

TEST(ReportJson, EmptyReportWritesTheAlwaysFieldsAndEmptyLists) {
  DeviceReport r;
  r.Schema = kSchema;
  r.AgentVersion = "0.6.0";
  r.CollectedAt = At(1772719629);
  r.DurationMS = 12;
  r.Device.OSFamily = "macos";
  r.Device.Arch = "amd64";
  EXPECT_EQ(EncodeCompact(ToJson(r)),
            R"({"schema":"halvorix.agent.device-report/v1","agent_version":"0.6.0","collected_at":"2026-03-05T14:07:09Z",)"
            R"("duration_ms":12,"device":{"hostname":"","os_family":"macos","arch":"amd64"},"network":[],)"
            R"("posture":{},"software":[],"problems":[]})");
}

// Each case: a record and the exact JSON it must give.
struct Case {
  const char* name;
  Json json;
  const char* want;
};

TEST(ReportJson, OmissionRules) {
  Volume encrypting{"/", true, false, "encrypting", 37};
  Volume unknown{"/", true, std::nullopt, "unknown", std::nullopt};
  Firewall off;
  off.Enabled = false;
  Firewall stealth_only;
  stealth_only.StealthMode = true;
  LocalAdmins nobody;
  ScreenLock immediate{true, 0, "sysadminctl"};
  Platform empty_platform;
  Platform sip;
  sip.SIP = true;
  sip.Gatekeeper = false;
  Software app{" Safari", "17.1", "", "com.apple.Safari", "", "machine"};
  Interface mac_only{"en0", "aa:bb:cc:dd:ee:ff", {}, {}};
  Interface both{"en1", "", {"192.168.1.2"}, {"2001:db8::1"}};
  AntimalwareProduct xprotect{"XProtect", "xprotect", std::nullopt, std::nullopt, std::nullopt, "", "", "5272",
                              At(1700000000, 500000000)};
  Updates updates;
  updates.AutomaticOSUpdates = false;
  updates.AutomaticSource = "default";
  Scanner scanner{true, std::nullopt};
  DiskEncryption fv{"filevault", false, {encrypting}};
  DiskEncryption fv_none{"filevault", std::nullopt, {}};

  const Case cases[] = {
      {"volume encrypting", ToJson(encrypting),
       R"({"mount":"/","system":true,"encrypted":false,"status":"encrypting","percent_encrypted":37})"},
      {"volume unknown", ToJson(unknown), R"({"mount":"/","system":true,"status":"unknown"})"},
      {"firewall off is not absent", ToJson(off), R"({"enabled":false})"},
      {"firewall stealth only", ToJson(stealth_only), R"({"stealth_mode":true})"},
      {"admins only root", ToJson(nobody), R"({"members":[]})"},
      {"screen lock immediate", ToJson(immediate), R"({"enabled":true,"timeout_seconds":0,"source":"sysadminctl"})"},
      {"empty platform", ToJson(empty_platform), R"({})"},
      {"platform", ToJson(sip), R"({"system_integrity_protection":true,"gatekeeper":false})"},
      {"software", ToJson(app), R"({"name":" Safari","version":"17.1","bundle_id":"com.apple.Safari","scope":"machine"})"},
      {"interface without addresses", ToJson(mac_only), R"({"name":"en0","mac":"aa:bb:cc:dd:ee:ff"})"},
      {"interface both families", ToJson(both), R"({"name":"en1","ipv4":["192.168.1.2"],"ipv6":["2001:db8::1"]})"},
      {"xprotect keeps sub-second time", ToJson(xprotect),
       R"({"name":"XProtect","source":"xprotect","signature_version":"5272","signatures_updated":"2023-11-14T22:13:20.5Z"})"},
      {"updates", ToJson(updates), R"({"automatic_os_updates":false,"automatic_source":"default"})"},
      {"antimalware without products", ToJson(Antimalware{}), R"({"products":[]})"},
      {"scanner", ToJson(scanner), R"({"enabled":true})"},
      {"disk encryption", ToJson(fv),
       R"({"method":"filevault","system_volume_encrypted":false,"volumes":[{"mount":"/","system":true,"encrypted":false,"status":"encrypting","percent_encrypted":37}]})"},
      {"disk encryption unknown", ToJson(fv_none), R"({"method":"filevault"})"},
      {"problem", ToJson(Problem{"", ""}), R"({"area":"","message":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeCompact(c.json), c.want) << c.name;
  }
}

TEST(ReportJson, PostureSectionsInFieldOrder) {
  Posture p;
  p.Platform = Platform{};
  p.Updates = Updates{};
  p.DiskEncryption = DiskEncryption{"filevault", std::nullopt, {}};
  p.LocalAdmins = LocalAdmins{{"alice"}};
  EXPECT_EQ(EncodeCompact(ToJson(p)),
            R"({"disk_encryption":{"method":"filevault"},"updates":{},"local_admins":{"members":["alice"]},"platform":{}})");
}

TEST(ReportJson, InvalidUtf8IsReplacedNotFatal) {
  Device d;
  d.Hostname = "mac\xff\xfe-book";
  d.Arch = "amd64";
  const std::string text = EncodeCompact(ToJson(d));
  EXPECT_EQ(text, "{\"hostname\":\"mac\xEF\xBF\xBD\xEF\xBF\xBD-book\",\"os_family\":\"\",\"arch\":\"amd64\"}");
}

TEST(ReportTime, ZeroIsAbsentOtherwiseKeptExactly) {
  EXPECT_FALSE(Time(halvorix::Time{}).has_value());
  const auto t = At(1772719629, 123456789);
  ASSERT_TRUE(Time(t).has_value());
  EXPECT_EQ(*Time(t), t);
  EXPECT_EQ(FormatRFC3339(*Time(t)), "2026-03-05T14:07:09.123456789Z");
}

}  // namespace
}  // namespace halvorix::report
