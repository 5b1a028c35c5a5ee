#include "collect/darwin_parse.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "collect/tool_fake_test.h"

namespace halvorix::collect {
namespace {

using testing::testdata;

std::string json(const report::Volume& v) { return EncodeCompact(report::ToJson(v)); }
std::string json(const report::ScreenLock& s) { return EncodeCompact(report::ToJson(s)); }

TEST(ParseSwVers, RecordedOutputsOfEveryLayout) {
  struct Case {
    std::string text;
    SwVers want;
  } cases[] = {
      {testdata("sw-vers-10.12.5.txt"), {"Mac OS X", "10.12.5", "16F2073"}},
      {testdata("sw-vers-11.2.3.txt"), {"macOS", "11.2.3", "20D91"}},
      {testdata("sw-vers-13.2.1.txt"), {"macOS", "13.2.1", "22D68"}},  // two tabs
      {testdata("sw-vers-15.6.txt"), {"macOS", "15.6", "24G84"}},
      // Constructed: a Rapid Security Response adds a ProductVersionExtra line.
      {"ProductName:\t\tmacOS\nProductVersion:\t\t13.4.1\nProductVersionExtra:\t(c)\nBuildVersion:\t\t22F770820d\n",
       {"macOS", "13.4.1", "22F770820d"}},
      {"ProductName:\tmacOS\r\nProductVersion:\t14.0\r\nBuildVersion:\t23A344", {"macOS", "14.0", "23A344"}},
      {"ProductVersion: 1\nProductVersion: 2\nnoise line\nBuildVersion:\n", {"", "2", ""}},
      {"ProductName: Mac: OS\n", {"Mac: OS", "", ""}},
      {"", {"", "", ""}},
      {std::string("\xff\xfe\0garbage\n", 12), {"", "", ""}},
  };
  for (const auto& c : cases) {
    SwVers got = parseSwVers(c.text);
    EXPECT_EQ(got.name, c.want.name) << c.text;
    EXPECT_EQ(got.version, c.want.version) << c.text;
    EXPECT_EQ(got.build, c.want.build) << c.text;
  }
}

TEST(ParseHardware, ModelAndSerial) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {testdata("system-profiler-hardware-json-mac14-7-m2.json"), {{"MacBook Pro (Mac14,7)", "C02TESTSER1"}}},
      {testdata("system-profiler-hardware-json-intel-anonymised-archey.json"),
       {{"MacBook Pro (MacBookPro00OOooOO00)", "XX00YY11ZZ22"}}},
      {R"({"SPHardwareDataType":[{"machine_model":"Mac14,2","serial_number":"S"}]})", {{"Mac14,2", "S"}}},
      {R"({"SPHardwareDataType":[{"machine_name":"Mac mini","machine_model":""}]})", {{"Mac mini", ""}}},
      {R"({"SPHardwareDataType":[{}]})", {{"", ""}}},
      {R"({"SPHardwareDataType":[{"machine_name":"A"},{"machine_name":"B"}]})", {{"A", ""}}},
      {R"({"SPHardwareDataType":[]})", std::nullopt},
      {R"({"SPHardwareDataType":null})", std::nullopt},
      {R"({"SPHardwareDataType":{"machine_name":"A"}})", std::nullopt},
      {R"({"SPHardwareDataType":["A"]})", std::nullopt},
      {R"({"SPHardwareDataType":[{"machine_name":7}]})", std::nullopt},
      {R"({"SPSoftwareDataType":[{"machine_name":"A"}]})", std::nullopt},
      {R"([{"SPHardwareDataType":[]}])", std::nullopt},
      {R"("SPHardwareDataType")", std::nullopt},
      {"", std::nullopt},
      {testdata("system-profiler-stderr-noise-10.10.txt"), std::nullopt},
      {R"({"SPHardwareDataType":[{"machine_name":"Mac)", std::nullopt},  // cut short
      {std::string(200000, '[') + std::string(200000, ']'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parseHardware(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text.substr(0, 80);
    if (got) {
      EXPECT_EQ(got->model, c.want->first);
      EXPECT_EQ(got->serial, c.want->second);
    }
  }
}

TEST(ParseBootTime, SecondsField) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> want;  // seconds since 1970
  } cases[] = {
      {testdata("sysctl-n-kern-boottime-1.txt"), 1780435744},
      {testdata("sysctl-kern-boottime-named-14.4.1.txt"), 1711644864},
      {"{sec=5,usec=9}", 5},
      {"{ sec\n=\t42 }", 42},
      {"usec = 393940, sec = 17", 393940},  // "usec" holds "sec" too: the first match decides
      {"{ sec = 0, usec = 1 }", std::nullopt},
      {"{ sec = -5 }", std::nullopt},
      {"{ sec = 99999999999999999999999 }", std::nullopt},  // too large for an integer
      {"{ sec = 9223372037 }", std::nullopt},               // past what an instant can hold
      {"sec = x, sec = 12", 12},
      {testdata("sysctl-n-kern-boottime-sandbox-denied.stderr.txt"), std::nullopt},
      {"", std::nullopt},
      {"sec = " + std::string(1000000, '7'), std::nullopt},
      {"sec" + std::string(1000000, ' ') + "= 3", 3},
  };
  for (const auto& c : cases) {
    auto got = parseBootTime(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text.substr(0, 80);
    if (got) {
      EXPECT_EQ(got->time_since_epoch(), std::chrono::seconds(*c.want));
    }
  }
}

TEST(ParseFileVault, StatusAndPercent) {
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {testdata("fdesetup-status-on-1.txt"), R"({"mount":"/","system":true,"encrypted":true,"status":"on"})"},
      {testdata("fdesetup-status-off-1.txt"), R"({"mount":"/","system":true,"encrypted":false,"status":"off"})"},
      {testdata("fdesetup-status-decrypting-quoted-in-prose.txt"),
       R"({"mount":"/","system":true,"encrypted":false,"status":"decrypting","percent_encrypted":37})"},
      // Constructed from the known wording: on, but still encrypting.
      {"FileVault is On.\nEncryption in progress: Percent completed = 37.9\n",
       R"({"mount":"/","system":true,"encrypted":false,"status":"encrypting","percent_encrypted":37})"},
      {"FileVault is On, but needs to be restarted to finish.\n",
       R"({"mount":"/","system":true,"encrypted":true,"status":"on"})"},
      {"FileVault is Off, but will be enabled after the next restart.\n",
       R"({"mount":"/","system":true,"encrypted":false,"status":"off"})"},
      {"Error: something else\n", R"({"mount":"/","system":true,"status":"unknown"})"},
      {"", R"({"mount":"/","system":true,"status":"unknown"})"},
      // The percent is read on the text as printed, whatever the status says.
      {"percent completed = 50", R"({"mount":"/","system":true,"status":"unknown"})"},
      {"Percent completed = 1.2.3", R"({"mount":"/","system":true,"status":"unknown"})"},
      {"Percent completed = .", R"({"mount":"/","system":true,"status":"unknown"})"},
      {"Percent completed = 99.999", R"({"mount":"/","system":true,"status":"unknown","percent_encrypted":99})"},
      {"Percent completed = " + std::string(400, '9'), R"({"mount":"/","system":true,"status":"unknown"})"},
      {"Percent completed = 1" + std::string(30, '0'), R"({"mount":"/","system":true,"status":"unknown"})"},
      {"Percent completed = " + std::string(1000000, '.'), R"({"mount":"/","system":true,"status":"unknown"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json(parseFileVault(c.text)), c.want) << c.text.substr(0, 80);
}

TEST(ParseFirewallState, StateNumberThenWords) {
  struct Case {
    std::string text;
    std::optional<bool> enabled, block_all;
  } cases[] = {
      {testdata("socketfilterfw-getglobalstate-enabled-1.txt"), true, false},
      {testdata("socketfilterfw-getglobalstate-disabled-2.txt"), false, false},
      {"Firewall is blocking all non-essential incoming connections. (State = 2)\n", true, true},
      {"Firewall is blocking all non-essential incoming connections.\n", true, std::nullopt},
      {"Firewall is enabled. \n", true, std::nullopt},
      {"Firewall is disabled.\n", false, std::nullopt},
      {"Firewall is enabled. (State = 7)\n", true, std::nullopt},  // unknown number: the words decide
      {"(State = 9)", std::nullopt, std::nullopt},
      {"State = x State = 2", true, true},
      {"state = 1", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FirewallState got = parseFirewallState(c.text);
    EXPECT_EQ(got.enabled, c.enabled) << c.text;
    EXPECT_EQ(got.block_all, c.block_all) << c.text;
  }
}

TEST(ParseOnOff, RecordedVerdicts) {
  struct Case {
    std::string text;
    std::optional<bool> want;
  } cases[] = {
      {testdata("socketfilterfw-getstealthmode-off-2.txt"), false},
      {testdata("socketfilterfw-getstealthmode-disabled-oldform-example-comment.txt"), false},
      {testdata("socketfilterfw-setstealthmode-on-oldform-cis.txt"), true},
      {"Firewall stealth mode is on\n", true},
      {testdata("spctl-status-enabled-1.txt"), true},
      {testdata("spctl-status-disabled-1.txt"), false},
      {testdata("csrutil-status-enabled-1.txt"), true},
      {testdata("csrutil-status-disabled-1.txt"), false},
      {"System Integrity Protection status: enabled (Apple Internal).", true},
      {"Stealth mode ON", true},
      {"turned off  \n", false},
      {"Globally disabling the assessment system needs to be confirmed in System Settings", std::nullopt},
      {"System Integrity Protection status: unknown.", std::nullopt},
      {"onboarding offline", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseOnOff(c.text), c.want) << c.text;
}

TEST(ParseCsrutil, StatusLineThenWholeOutput) {
  struct Case {
    std::string text;
    std::optional<bool> want;
  } cases[] = {
      {testdata("csrutil-status-enabled-1.txt"), true},
      {testdata("csrutil-status-disabled-1.txt"), false},
      // Enabled with a custom configuration that turns protections off is weakened: off.
      {testdata("csrutil-status-enabled-custom-10.11-blanklines-lost.txt"), false},
      {"System Integrity Protection status: enabled (Custom Configuration).\n\nConfiguration:\n"
       "\tKext Signing: enabled\n\tFilesystem Protections: enabled\n",
       true},
      {"System Integrity Protection status: disabled (Custom Configuration).\n\tKext Signing: enabled\n", false},
      // "unknown (Custom Configuration)" with its list: a protection that is disabled makes it off.
      {testdata("csrutil-status-unknown-custom-12.5-arm64.txt"), false},
      {testdata("csrutil-status-unknown-custom-10.15-kext-off.txt"), false},
      {testdata("csrutil-status-unknown-custom-10.15.txt"), false},
      {testdata("csrutil-status-unknown-custom-11-bigsur-spaces.txt"), false},
      {"System Integrity Protection status: unknown (Custom Configuration).\n\nConfiguration:\n"
       "\tKext Signing: enabled\n\tNVRAM Protections: enabled\n",
       true},
      {"\n\n  System Integrity Protection status: enabled.\nmore", true},
      // An unknown status without a configuration list stays unknown.
      {"System Integrity Protection status: unknown (Custom Configuration).\n", std::nullopt},
      {"\n\nSystem Integrity Protection status: unknown.\nNVRAM Protections: enabled\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseCsrutil(c.text), c.want) << c.text;
}

TEST(ParseAdminGroup, MembersWithoutRoot) {
  using List = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<List> want;
  } cases[] = {
      {testdata("dscl-admin-groupmembership-1.txt"), List{"sunix"}},
      {testdata("dscl-admin-groupmembership-2.txt"), List{"emmaloj", "trainee"}},
      {"GroupMembership: root\n", List{}},
      {"GroupMembership:", List{}},
      {"GroupMembership:\n root anna\tben\n", List{"anna", "ben"}},  // long values move to the next line
      {"GroupMembership: root _mbsetupuser anna", List{"_mbsetupuser", "anna"}},
      {"No such key: GroupMembership\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAdminGroup(c.text), c.want) << c.text;
}

TEST(ParseScreenLock, ThreeForms) {
  struct Case {
    std::string text;
    const char* want;  // compact JSON, or null for no record
  } cases[] = {
      {testdata("sysadminctl-screenlock-status-300s-prefix-stripped.txt"),
       R"({"enabled":true,"timeout_seconds":300,"source":"sysadminctl"})"},
      {"2026-06-12 20:16:10.239 sysadminctl[33772:277674] screenLock delay is 5 seconds\n",
       R"({"enabled":true,"timeout_seconds":5,"source":"sysadminctl"})"},
      {"2026-06-12 20:16:10.239 sysadminctl[1:2] screenLock delay is immediate\n",
       R"({"enabled":true,"timeout_seconds":0,"source":"sysadminctl"})"},
      {"2026-06-12 20:16:10.239 sysadminctl[1:2] screenLock is off\n", R"({"enabled":false,"source":"sysadminctl"})"},
      {"screenLock delay is " + std::string(40, '9') + " seconds", R"({"enabled":true,"source":"sysadminctl"})"},
      {"screenLock delay is 30seconds", nullptr},
      {"ScreenLock is off", nullptr},
      {testdata("sysadminctl-screenlock-set-no-password.stderr.txt"), nullptr},
      {testdata("sysadminctl-usage-13.2.1.stderr.txt"), nullptr},
      {"screenLock delay is " + std::string(1000000, '1'), nullptr},
  };
  for (const auto& c : cases) {
    auto got = parseScreenLock(c.text);
    ASSERT_EQ(got.has_value(), c.want != nullptr) << c.text.substr(0, 80);
    if (got) {
      EXPECT_EQ(json(*got), c.want);
    }
  }
}

TEST(ParseXProtectVersion, PlainAndJsonForms) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> version;  // nullopt: no reading at all
    const char* installed;               // RFC 3339 in UTC, or empty for none
  } cases[] = {
      {"the plain line", testdata("xprotect-version-5360-quoted-in-issue.txt"), "5360", "2026-09-18T22:36:12Z"},
      {"the --json form", testdata("xprotect-version-json-26.6.2-quoted-in-issue.txt"), "5367", "2026-10-14T07:39:52Z"},
      // Constructed from here on.
      {"extra spaces and tabs", "  Version:   5360\t  Installed:   2026-09-18   22:36:12   +0000  \n", "5360",
       "2026-09-18T22:36:12Z"},
      {"no line feed, carriage return", "Version: 5360 Installed: 2026-09-18 22:36:12 +0000\r", "5360",
       "2026-09-18T22:36:12Z"},
      {"on two lines", "Version: 5360\nInstalled: 2026-09-18 22:36:12 +0000\n", "5360", "2026-09-18T22:36:12Z"},
      {"a local zone is converted to UTC", "Version: 5360 Installed: 2026-09-19 00:36:12 +0200", "5360",
       "2026-09-18T22:36:12Z"},
      {"a zone west of UTC with a colon", "Version: 5360 Installed: 2026-09-18 20:06:12 -02:30", "5360",
       "2026-09-18T22:36:12Z"},
      {"a fraction and the zone as a name", "Version: 5360 Installed: 2026-09-18 22:36:12.25 UTC", "5360",
       "2026-09-18T22:36:12.25Z"},
      {"the date written as RFC 3339", "Version: 5360 Installed: 2026-09-18T22:36:12+01:00", "5360",
       "2026-09-18T21:36:12Z"},
      {"words after the zone", "Version: 5360 Installed: 2026-09-18 22:36:12 +0000 (iCloud)", "5360",
       "2026-09-18T22:36:12Z"},
      {"a missing Installed:", "Version: 5360\n", "5360", ""},
      {"Installed: with nothing after it", "Version: 5360 Installed:\n", "5360", ""},
      {"a time without a zone is no time", "Version: 5360 Installed: 2026-09-18 22:36:12", "5360", ""},
      {"a zone in a form not read", "Version: 5360 Installed: 2026-09-18 22:36:12 CEST", "5360", ""},
      {"an impossible date", "Version: 5360 Installed: 2026-02-30 22:36:12 +0000", "5360", ""},
      {"a time out of range", "Version: 5360 Installed: 2026-09-18 24:00:00 +0000", "5360", ""},
      {"a year a nanosecond clock cannot hold", "Version: 5360 Installed: 4001-01-01 00:00:00 +0000", "5360", ""},
      {"an offset of 99 hours", "Version: 5360 Installed: 2026-09-18 22:36:12 +9900", "5360", ""},
      {"a version that is not a number stays text", "Version: 5360.1-beta (b) Installed: 2026-09-18 22:36:12 +0000",
       "5360.1-beta (b)", "2026-09-18T22:36:12Z"},
      {"a version glued to the date label", "Version: 5360Installed: 2026-09-18 22:36:12 +0000", "5360",
       "2026-09-18T22:36:12Z"},
      {"an empty version", "Version: Installed: 2026-09-18 22:36:12 +0000", std::nullopt, ""},
      {"a version on the next line is not this one", "Version:\n5360\n", std::nullopt, ""},
      {"no Version: label", "5360 2026-09-18 22:36:12 +0000\n", std::nullopt, ""},
      {"lower case label", "version: 5360\n", std::nullopt, ""},
      {"the tool's usage text", "Usage: xprotect <command>\nCommands:\n  version\n  status\n", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
      {"garbage", std::string("\xff\xfe\0Vers\x01ion", 11), std::nullopt, ""},
      {"json: version as a number", R"({"xprotect_bundle_version":5367})", "5367", ""},
      {"json: version with blanks, date in the plain form",
       R"({"xprotect_bundle_version":" 5367 ","xprotect_bundle_install_date":"2026-10-14 09:39:52 +0200"})", "5367",
       "2026-10-14T07:39:52Z"},
      {"json: date not a text", R"({"xprotect_bundle_version":"5367","xprotect_bundle_install_date":1760427592})",
       "5367", ""},
      {"json: date not a time", R"({"xprotect_bundle_version":"5367","xprotect_bundle_install_date":"yesterday"})",
       "5367", ""},
      {"json: no version", R"({"xprotect_bundle_install_date":"2026-10-14T07:39:52Z"})", std::nullopt, ""},
      {"json: version of another kind", R"({"xprotect_bundle_version":["5367"]})", std::nullopt, ""},
      {"json: version a fraction", R"({"xprotect_bundle_version":5367.5})", std::nullopt, ""},
      {"json: empty version", R"({"xprotect_bundle_version":""})", std::nullopt, ""},
      {"json: cut short", R"({"xprotect_bundle_version":"5367")", std::nullopt, ""},
      {"json: a list", R"([{"xprotect_bundle_version":"5367"}])", std::nullopt, ""},
      {"json: the plain labels inside do not count", R"({"text":"Version: 5360"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = parseXProtectVersion(c.text);
    ASSERT_EQ(got.has_value(), c.version.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->version, *c.version) << c.name;
    EXPECT_EQ(got->installed ? FormatRFC3339(*got->installed) : std::string(), c.installed) << c.name;
  }
}

TEST(ParseConsoleUser, LoginWindowAndSetupAssistantAreNobody) {
  EXPECT_EQ(parseConsoleUser("anna\n"), "anna");
  EXPECT_EQ(parseConsoleUser("  ben  "), "ben");
  EXPECT_EQ(parseConsoleUser("root\n"), "");
  EXPECT_EQ(parseConsoleUser("_mbsetupuser\n"), "");
  EXPECT_EQ(parseConsoleUser(""), "");
  EXPECT_EQ(parseConsoleUser("Root"), "Root");
  EXPECT_EQ(parseConsoleUser("stat: /dev/console: stat: No such file\nsecond line"), "");
  EXPECT_EQ(parseConsoleUser("anna\r\nforged line"), "");
  EXPECT_EQ(parseConsoleUser("\n\n anna \r\n"), "anna");
}

}  // namespace
}  // namespace halvorix::collect
