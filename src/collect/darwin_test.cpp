#include <gtest/gtest.h>

#include "base/json.h"
#include "collect/collector.h"
#include "collect/tool_fake_test.h"
#include "collect/updates.h"
#include "collect/xprotect.h"

namespace halvorix::collect {
namespace {

using namespace std::chrono_literals;
using testing::testdata;
using testing::ToolAnswer;
using testing::ToolFake;

constexpr const char* kFirewall = "/usr/libexec/ApplicationFirewall/socketfilterfw";

// A Mac whose every tool answers as recorded on real machines.
void wellKnownMac(ToolFake& os) {
  os.tool("/usr/bin/sw_vers", {testdata("sw-vers-13.2.1.txt")});
  os.tool("/usr/sbin/system_profiler SPHardwareDataType -json",
          {testdata("system-profiler-hardware-json-mac14-7-m2.json"), testdata("system-profiler-stderr-noise-10.10.txt")});
  os.tool("/usr/sbin/sysctl -n kern.boottime", {testdata("sysctl-n-kern-boottime-1.txt")});
  os.tool("/usr/bin/stat -f%Su /dev/console", {"anna\n"});
  os.tool("/usr/bin/fdesetup status", {testdata("fdesetup-status-on-1.txt")});
  os.tool(std::string(kFirewall) + " --getglobalstate", {testdata("socketfilterfw-getglobalstate-enabled-1.txt")});
  os.tool(std::string(kFirewall) + " --getstealthmode", {testdata("socketfilterfw-getstealthmode-off-2.txt")});
  os.tool("/usr/sbin/spctl --status", {testdata("spctl-status-enabled-1.txt")});
  os.tool("/usr/bin/csrutil status", {testdata("csrutil-status-enabled-1.txt")});
  os.tool("/usr/bin/dscl . -read /Groups/admin GroupMembership", {testdata("dscl-admin-groupmembership-2.txt")});
  os.tool("/usr/sbin/sysadminctl -screenLock status",
          {"", "2026-06-12 20:16:10.239 sysadminctl[33772:277674] screenLock delay is 300 seconds\n", 0});
  os.plist(kUpdatePrefs, R"(<plist><dict><key>AutomaticallyInstallMacOSUpdates</key><true/></dict></plist>)");
  os.plist(kInstallHistory, testdata("plist-installhistory-13.4.1-grr-excerpt-8space.xml"));
  os.plist(kXProtectInfo, R"(<plist><dict><key>CFBundleShortVersionString</key><string>5272</string></dict></plist>)");
  os.globs["/Applications/*.app"] = {"/Applications/Safari.app"};
  os.plist("/Applications/Safari.app/Contents/Info.plist",
           R"(<plist><dict><key>CFBundleName</key><string>Safari</string>
              <key>CFBundleShortVersionString</key><string>17.1</string>
              <key>CFBundleIdentifier</key><string>com.apple.Safari</string></dict></plist>)");
}

struct Collected {
  std::string device, posture, software, problems;
};

Collected collect(const ToolFake& os, const Context& ctx = Context::Background()) {
  collector c(os);
  collectPlatform(ctx, c);
  Json problems = Json::array();
  for (const auto& p : c.r.Problems) problems.push_back(report::ToJson(p));
  Json software = Json::array();
  for (const auto& s : c.r.Software) software.push_back(report::ToJson(s));
  return {EncodeCompact(report::ToJson(c.r.Device)), EncodeCompact(report::ToJson(c.r.Posture)),
          EncodeCompact(software), EncodeCompact(problems)};
}

TEST(CollectPlatform, WellKnownMac) {
  ToolFake os;
  wellKnownMac(os);
  Collected got = collect(os);
  EXPECT_EQ(got.device,
            R"({"hostname":"","os_family":"macos","os_name":"macOS","os_version":"13.2.1","os_build":"22D68",)"
            R"j("arch":"","manufacturer":"Apple","model":"MacBook Pro (Mac14,7)","serial_number":"C02TESTSER1",)j"
            R"("boot_time":"2026-06-02T21:29:04Z","console_user":"anna","is_server":false})");
  EXPECT_EQ(got.posture,
            R"({"disk_encryption":{"method":"filevault","system_volume_encrypted":true,)"
            R"("volumes":[{"mount":"/","system":true,"encrypted":true,"status":"on"}]},)"
            R"("firewall":{"enabled":true,"stealth_mode":false,"block_all_incoming":false},)"
            R"("antimalware":{"products":[{"name":"XProtect","source":"xprotect","enabled":true,)"
            R"("signature_version":"5272"}]},)"
            R"("updates":{"automatic_os_updates":true,"automatic_security_updates":true,)"
            R"("automatic_source":"settings","last_os_update":"2023-07-17T08:45:50Z",)"
            R"("last_os_update_name":"macOS 13.4.1"},)"
            R"("screen_lock":{"enabled":true,"timeout_seconds":300,"source":"sysadminctl"},)"
            R"("local_admins":{"members":["emmaloj","trainee"]},)"
            R"("platform":{"system_integrity_protection":true,"gatekeeper":true}})");
  EXPECT_EQ(got.software, R"([{"name":"Safari","version":"17.1","bundle_id":"com.apple.Safari","scope":"machine"}])");
  EXPECT_EQ(got.problems, "[]");
}

TEST(CollectPlatform, CommandLinesAreExactAndInOrder) {
  ToolFake os;
  wellKnownMac(os);
  collect(os);
  const std::vector<std::string> want = {
      "/usr/bin/sw_vers",
      "/usr/sbin/system_profiler SPHardwareDataType -json",
      "/usr/sbin/sysctl -n kern.boottime",
      "/usr/bin/stat -f%Su /dev/console",
      "/usr/bin/fdesetup status",
      "/usr/libexec/ApplicationFirewall/socketfilterfw --getglobalstate",
      "/usr/libexec/ApplicationFirewall/socketfilterfw --getstealthmode",
      "/usr/sbin/spctl --status",
      "/usr/bin/csrutil status",
      "/usr/bin/dscl . -read /Groups/admin GroupMembership",
      "/usr/sbin/sysadminctl -screenLock status",
      "/usr/bin/plutil -convert xml1 -o - /Library/Preferences/com.apple.SoftwareUpdate.plist",
      "/usr/bin/plutil -convert xml1 -o - /Library/Receipts/InstallHistory.plist",
      "/usr/bin/plutil -convert xml1 -o - "
      "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist",
      "/usr/bin/plutil -convert xml1 -o - /Applications/Safari.app/Contents/Info.plist",
  };
  EXPECT_EQ(os.calls(), want);
}

TEST(CollectPlatform, EveryToolMissing) {
  ToolFake os;  // no tools, no files
  Collected got = collect(os);
  EXPECT_EQ(got.device, R"({"hostname":"","os_family":"macos","arch":"","manufacturer":"Apple","is_server":false})");
  EXPECT_EQ(got.posture,
            R"({"antimalware":{"products":[{"name":"XProtect","source":"xprotect","enabled":true}]},)"
            R"("updates":{"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default"},)"
            R"("platform":{}})");
  EXPECT_EQ(got.software, "[]");
  const std::string xprotect = "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";
  EXPECT_EQ(got.problems,
            R"([{"area":"device","message":"/usr/bin/sw_vers: no such file or directory"},)"
            R"({"area":"device","message":"/usr/sbin/system_profiler: no such file or directory"},)"
            R"({"area":"disk_encryption","message":"/usr/bin/fdesetup: no such file or directory"},)"
            R"({"area":"firewall","message":"/usr/libexec/ApplicationFirewall/socketfilterfw: no such file or directory"},)"
            R"({"area":"platform","message":"/usr/sbin/spctl: no such file or directory: "},)"
            R"({"area":"platform","message":"/usr/bin/csrutil: no such file or directory"},)"
            R"({"area":"local_admins","message":"/usr/bin/dscl: no such file or directory"},)"
            R"({"area":"updates","message":"install history: stat /Library/Receipts/InstallHistory.plist: no such file or directory"},)"
            R"({"area":"antimalware","message":"XProtect version: stat /usr/bin/xprotect: no such file or directory; )"
            R"(stat /var/protected/xprotect/XProtect.bundle/Contents/Info.plist: no such file or directory; stat )" +
                xprotect + R"(: no such file or directory"}])");
}

TEST(CollectPlatform, QuietStepsStayQuietWhenTheirToolsFail) {
  ToolFake os;
  wellKnownMac(os);
  os.tool("/usr/sbin/sysctl -n kern.boottime", {"", testdata("sysctl-n-kern-boottime-sandbox-denied.stderr.txt"), 1});
  os.tool("/usr/bin/stat -f%Su /dev/console", {"", "stat: /dev/console: No such file or directory\n", 1});
  os.tool(std::string(kFirewall) + " --getstealthmode", {"", "", 1});
  os.tool("/usr/sbin/sysadminctl -screenLock status", {"", "", 1});  // failed, printed nothing
  Collected got = collect(os);
  EXPECT_EQ(got.problems, "[]");
  EXPECT_EQ(got.device.find("boot_time"), std::string::npos);
  EXPECT_EQ(got.device.find("console_user"), std::string::npos);
  EXPECT_NE(got.posture.find(R"("firewall":{"enabled":true,"block_all_incoming":false})"), std::string::npos);
  EXPECT_EQ(got.posture.find("screen_lock"), std::string::npos);
}

TEST(CollectPlatform, SectionsAndProblemsByToolAnswer) {
  struct Case {
    const char* name;
    const char* command;
    ToolAnswer answer;
    const char* posture_part;  // expected inside the posture JSON, or null
    const char* absent;        // a key that must not appear in the posture JSON, or null
    const char* problems;
  } cases[] = {
      {"fdesetup encrypting", "/usr/bin/fdesetup status",
       {"FileVault is On.\nEncryption in progress: Percent completed = 37.9\n"},
       R"("disk_encryption":{"method":"filevault","system_volume_encrypted":false,"volumes":[{"mount":"/","system":true,"encrypted":false,"status":"encrypting","percent_encrypted":37}]})",
       nullptr, "[]"},
      {"fdesetup unknown wording", "/usr/bin/fdesetup status", {"Something new\n"},
       R"("disk_encryption":{"method":"filevault","volumes":[{"mount":"/","system":true,"status":"unknown"}]})", nullptr,
       "[]"},
      {"fdesetup fails", "/usr/bin/fdesetup status", {"", "Error: root required\nsecond\n", 1}, nullptr,
       "disk_encryption", R"([{"area":"disk_encryption","message":"/usr/bin/fdesetup: exit 1: Error: root required"}])"},
      {"firewall blocks all", "/usr/libexec/ApplicationFirewall/socketfilterfw --getglobalstate",
       {"Firewall is blocking all non-essential incoming connections. (State = 2)\n"},
       R"("firewall":{"enabled":true,"stealth_mode":false,"block_all_incoming":true})", nullptr, "[]"},
      {"global state fails: section dropped despite stealth mode",
       "/usr/libexec/ApplicationFirewall/socketfilterfw --getglobalstate", {"", "", 1}, nullptr, "firewall",
       R"([{"area":"firewall","message":"/usr/libexec/ApplicationFirewall/socketfilterfw: exit 1: exit status 1"}])"},
      {"global state unreadable: section dropped, no problem",
       "/usr/libexec/ApplicationFirewall/socketfilterfw --getglobalstate", {"garbage\n"}, nullptr, "firewall", "[]"},
      {"spctl disabled exits non-zero", "/usr/sbin/spctl --status", {testdata("spctl-status-disabled-1.txt"), "", 1},
       R"("platform":{"system_integrity_protection":true,"gatekeeper":false})", nullptr, "[]"},
      {"spctl prints garbage and fails", "/usr/sbin/spctl --status", {"", "spctl: internal error\n", 3},
       R"("platform":{"system_integrity_protection":true})", nullptr, "[]"},
      {"spctl fails silently", "/usr/sbin/spctl --status", {"", "", 1},
       R"("platform":{"system_integrity_protection":true})", nullptr,
       R"([{"area":"platform","message":"/usr/sbin/spctl: exit status 1: "}])"},
      {"csrutil unknown custom", "/usr/bin/csrutil status", {testdata("csrutil-status-unknown-custom-12.5-arm64.txt")},
       R"("platform":{"system_integrity_protection":false,"gatekeeper":true})", nullptr, "[]"},
      {"csrutil unknown", "/usr/bin/csrutil status", {"System Integrity Protection status: unknown.\n"},
       R"("platform":{"gatekeeper":true})", nullptr, "[]"},
      {"csrutil fails", "/usr/bin/csrutil status", {"", "csrutil: not permitted\n", 1},
       R"("platform":{"gatekeeper":true})", nullptr,
       R"([{"area":"platform","message":"/usr/bin/csrutil: exit 1: csrutil: not permitted"}])"},
      {"admins: only root", "/usr/bin/dscl . -read /Groups/admin GroupMembership", {"GroupMembership: root\n"},
       R"("local_admins":{"members":[]})", nullptr, "[]"},
      {"admins: no marker", "/usr/bin/dscl . -read /Groups/admin GroupMembership", {"No such key: GroupMembership\n"},
       nullptr, "local_admins", "[]"},
      {"admins: dscl fails", "/usr/bin/dscl . -read /Groups/admin GroupMembership",
       {"", "<dscl_cmd> DS Error: -14136 (eDSRecordNotFound)\n", 56}, nullptr, "local_admins",
       R"j([{"area":"local_admins","message":"/usr/bin/dscl: exit 56: <dscl_cmd> DS Error: -14136 (eDSRecordNotFound)"}])j"},
      {"screen lock immediate", "/usr/sbin/sysadminctl -screenLock status",
       {"", "2026-06-12 20:16:10.239 sysadminctl[1:2] screenLock delay is immediate\n", 0},
       R"("screen_lock":{"enabled":true,"timeout_seconds":0,"source":"sysadminctl"})", nullptr, "[]"},
      {"screen lock off, exit status ignored", "/usr/sbin/sysadminctl -screenLock status",
       {"", "2026-06-12 20:16:10.239 sysadminctl[1:2] screenLock is off\n", 1},
       R"("screen_lock":{"enabled":false,"source":"sysadminctl"})", nullptr, "[]"},
      {"screen lock answer not understood", "/usr/sbin/sysadminctl -screenLock status",
       {"", testdata("sysadminctl-usage-13.2.1.stderr.txt"), 1}, nullptr, "screen_lock",
       R"([{"area":"screen_lock","message":"sysadminctl: 2023-03-03 15:25:06.223 sysadminctl[35718:252330] Usage: sysadminctl"}])"},
  };
  for (const auto& c : cases) {
    ToolFake os;
    wellKnownMac(os);
    os.tool(c.command, c.answer);
    Collected got = collect(os);
    if (c.posture_part) {
      EXPECT_NE(got.posture.find(c.posture_part), std::string::npos) << c.name << "\n" << got.posture;
    }
    if (c.absent) {
      EXPECT_EQ(got.posture.find(std::string("\"") + c.absent + "\""), std::string::npos) << c.name;
    }
    EXPECT_EQ(got.problems, c.problems) << c.name;
  }
}

TEST(CollectPlatform, DeviceFieldsByToolAnswer) {
  struct Case {
    const char* name;
    const char* command;
    ToolAnswer answer;
    const char* device_part;  // expected inside the device JSON, or null
    const char* absent;       // a key that must not appear, or null
    const char* problems;
  } cases[] = {
      {"empty hardware list", "/usr/sbin/system_profiler SPHardwareDataType -json", {R"({"SPHardwareDataType":[]})"},
       nullptr, "model", R"([{"area":"device","message":"could not read system_profiler hardware output"}])"},
      {"profiler prints noise only", "/usr/sbin/system_profiler SPHardwareDataType -json",
       {"", testdata("system-profiler-stderr-noise-10.10.txt")}, nullptr, "serial_number",
       R"([{"area":"device","message":"could not read system_profiler hardware output"}])"},
      {"console at the login window", "/usr/bin/stat -f%Su /dev/console", {"root\n"}, nullptr, "console_user", "[]"},
      {"console in Setup Assistant", "/usr/bin/stat -f%Su /dev/console", {"_mbsetupuser\n"}, nullptr, "console_user",
       "[]"},
      {"boot time unreadable", "/usr/sbin/sysctl -n kern.boottime", {"{ sec = 0 }"}, nullptr, "boot_time", "[]"},
      {"sw_vers fails while printing", "/usr/bin/sw_vers", {"ProductName:\tmacOS\n", "sw_vers: broken\n", 2}, nullptr,
       "os_name", R"([{"area":"device","message":"/usr/bin/sw_vers: exit 2: sw_vers: broken"}])"},
  };
  for (const auto& c : cases) {
    ToolFake os;
    wellKnownMac(os);
    os.tool(c.command, c.answer);
    Collected got = collect(os);
    if (c.device_part) {
      EXPECT_NE(got.device.find(c.device_part), std::string::npos) << c.name;
    }
    if (c.absent) {
      EXPECT_EQ(got.device.find(std::string("\"") + c.absent + "\""), std::string::npos) << c.name;
    }
    EXPECT_EQ(got.problems, c.problems) << c.name;
  }
}

TEST(CollectPlatform, GarbageFromEveryToolLeavesNoGarbageInTheReport) {
  std::string binary;
  for (unsigned i = 0; i < 1u << 20; ++i) binary.push_back(static_cast<char>(i * 239u % 256u));
  const std::string answers[] = {binary, std::string(1 << 20, ' '), std::string(1 << 20, '9'),
                                 std::string("\0\1\2 sec = ", 9) + std::string(100000, '5')};
  for (const std::string& junk : answers) {
    ToolFake os;
    wellKnownMac(os);
    for (auto& [command, answer] : os.tools) answer = ToolAnswer{junk, junk, 0};  // property lists too
    collector c(os);
    collectPlatform(Context::Background(), c);
    const report::DeviceReport& r = c.r;
    EXPECT_EQ(r.Device.OSName, "");
    EXPECT_EQ(r.Device.Model, "");
    EXPECT_FALSE(r.Device.BootTime.has_value());
    EXPECT_FALSE(r.Posture.Firewall.has_value());
    ASSERT_TRUE(r.Posture.DiskEncryption.has_value());
    EXPECT_EQ(r.Posture.DiskEncryption->Volumes.at(0).Status, "unknown");
    EXPECT_FALSE(r.Posture.LocalAdmins.has_value());
    EXPECT_FALSE(r.Posture.Updates->AutomaticOSUpdates.has_value());
    EXPECT_TRUE(r.Software.empty());
    // Every problem message is one short line.
    for (const auto& p : r.Problems) {
      EXPECT_LE(p.Message.size(), 400u) << p.Area;
      EXPECT_EQ(p.Message.find('\n'), std::string::npos) << p.Area;
    }
    // The report still encodes.
    EXPECT_FALSE(EncodeCompact(report::ToJson(r)).empty());
  }
}

TEST(CollectPlatform, HangingToolsEndWithTheDeadline) {
  ToolFake os;
  wellKnownMac(os);
  for (auto& [command, answer] : os.tools) answer.hang = true;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  ScopedCancel release(cancel);
  const auto start = std::chrono::steady_clock::now();
  Collected got = collect(os, ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  const std::string xprotect = "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist";
  EXPECT_EQ(got.problems,
            R"([{"area":"device","message":"/usr/bin/sw_vers timed out after 15s"},)"
            R"({"area":"device","message":"/usr/sbin/system_profiler timed out after 30s"},)"
            R"({"area":"disk_encryption","message":"/usr/bin/fdesetup timed out after 15s"},)"
            R"({"area":"firewall","message":"/usr/libexec/ApplicationFirewall/socketfilterfw timed out after 15s"},)"
            R"({"area":"platform","message":"/usr/sbin/spctl timed out after 15s"},)"
            R"({"area":"platform","message":"/usr/bin/csrutil timed out after 15s"},)"
            R"({"area":"local_admins","message":"/usr/bin/dscl timed out after 15s"},)"
            R"({"area":"updates","message":"/usr/bin/plutil timed out after 15s"},)"
            R"({"area":"updates","message":"install history: /usr/bin/plutil timed out after 15s"},)"
            R"({"area":"antimalware","message":"XProtect version: stat /usr/bin/xprotect: no such file or directory; )"
            R"(stat /var/protected/xprotect/XProtect.bundle/Contents/Info.plist: no such file or directory; )"
            R"(/usr/bin/plutil timed out after 15s"},)"
            R"({"area":"platform","message":"applications: 1 of 1 bundles not read: context deadline exceeded"}])");
  EXPECT_EQ(got.software, "[]");
  EXPECT_NE(got.posture.find(R"("platform":{})"), std::string::npos);
}

}  // namespace
}  // namespace halvorix::collect
