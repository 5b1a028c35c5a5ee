#include "collect/updates.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "collect/read_plist.h"
#include "collect/tool_fake_test.h"
#include "collect/xprotect.h"
#include "plist/decode.h"

namespace halvorix::collect {
namespace {

using testing::testdata;
using testing::ToolAnswer;
using testing::ToolFake;

plist::Value decoded(const std::string& xml) {
  auto v = plist::Decode(xml);
  EXPECT_TRUE(v) << (v ? "" : v.error().Text());
  return v ? *v : plist::Value();
}

TEST(SoftwareUpdateSettings, Rules) {
  struct Case {
    const char* name;
    const char* dict;  // the inside of a dict element, or null for no map
    bool os, security;
  } cases[] = {
      {"no preferences at all", nullptr, false, true},
      {"empty map", "", false, true},
      {"all on", "<key>AutomaticallyInstallMacOSUpdates</key><true/><key>CriticalUpdateInstall</key><true/>"
                 "<key>ConfigDataInstall</key><true/>", true, true},
      {"critical on, config data off", "<key>CriticalUpdateInstall</key><true/><key>ConfigDataInstall</key><false/>",
       false, false},
      {"integers", "<key>AutomaticallyInstallMacOSUpdates</key><integer>1</integer>"
                   "<key>CriticalUpdateInstall</key><integer>0</integer>", true, false},
      {"texts are neither", "<key>AutomaticallyInstallMacOSUpdates</key><string>YES</string>"
                            "<key>CriticalUpdateInstall</key><string>NO</string>", false, true},
      {"the recorded 10.15.7 settings", "<key>AutomaticallyInstallMacOSUpdates</key><integer>0</integer>"
                                        "<key>ConfigDataInstall</key><integer>0</integer>"
                                        "<key>CriticalUpdateInstall</key><integer>0</integer>", false, false},
  };
  for (const auto& c : cases) {
    AutomaticUpdates got;
    if (c.dict) {
      plist::Value v = decoded(std::string("<plist><dict>") + c.dict + "</dict></plist>");
      got = softwareUpdateSettings(v.AsDict());
    } else {
      got = softwareUpdateSettings(nullptr);
    }
    EXPECT_EQ(got.os, c.os) << c.name;
    EXPECT_EQ(got.security, c.security) << c.name;
  }
}

std::string entry(const char* name, const char* date) {
  return std::string("<dict><key>date</key><date>") + date + "</date><key>displayName</key><string>" + name +
         "</string></dict>";
}

TEST(InstallHistory, LatestUpdatesByName) {
  struct Case {
    const char* name;
    std::string xml;
    const char* os_date;  // RFC 3339, or empty for none
    const char* os_name;
    const char* security_date;
  } cases[] = {
      {"recorded 13.4.1", testdata("plist-installhistory-13.4.1-grr-excerpt-8space.xml"), "2023-07-17T08:45:50Z",
       "macOS 13.4.1", ""},
      {"recorded 10.15 data updates", testdata("plist-installhistory-10.15-chef-without-clt.xml"), "", "",
       "2019-09-30T20:36:29Z"},
      {"equal dates: the first name wins",
       "<array>" + entry("macOS 14.1", "2024-01-01T00:00:00Z") + entry("macOS 14.1.1", "2024-01-01T00:00:00Z") +
           "</array>",
       "2024-01-01T00:00:00Z", "macOS 14.1", ""},
      {"a later one replaces",
       "<array>" + entry("macOS 14.1", "2024-01-01T00:00:00Z") + entry("macOS 14.2", "2024-02-01T00:00:00Z") +
           entry("macOS 14.0", "2023-12-01T00:00:00Z") + "</array>",
       "2024-02-01T00:00:00Z", "macOS 14.2", ""},
      {"XProtect inside a word, MRT and Gatekeeper at the start",
       "<array>" + entry("XProtectPlistConfigData", "2024-03-01T00:00:00Z") +
           entry("MRTConfigData", "2024-03-05T00:00:00Z") + entry("Gatekeeper Configuration Data", "2024-03-03T00:00:00Z") +
           "</array>",
       "", "", "2024-03-05T00:00:00Z"},
      {"XProtect in the middle of a word",
       "<array>" + entry("MRTConfigData", "2024-03-01T00:00:00Z") +
           entry("SecurityXProtectPayloadsData", "2024-03-09T00:00:00Z") + "</array>",
       "", "", "2024-03-09T00:00:00Z"},
      {"MRT elsewhere, browsers and macOS without a space count for nothing",
       "<array>" + entry("Update MRT", "2024-03-01T00:00:00Z") + entry("Safari 17", "2024-03-02T00:00:00Z") +
           entry("macOSInstaller", "2024-03-03T00:00:00Z") + entry("gatekeeper", "2024-03-04T00:00:00Z") + "</array>",
       "", "", ""},
      {"entries without a date or a text name",
       "<array><dict><key>displayName</key><string>macOS 14</string><key>date</key><string>2024-01-01T00:00:00Z</string></dict>"
       "<dict><key>displayName</key><integer>3</integer><key>date</key><date>2024-01-01T00:00:00Z</date></dict>"
       "<string>macOS 15</string></array>",
       "", "", ""},
      {"not a list", "<dict><key>date</key><date>2024-01-01T00:00:00Z</date></dict>", "", "", ""},
      {"dates out of the time range are no dates",
       "<array>" + entry("macOS 14.1", "2024-01-01T00:00:00Z") + entry("macOS 99", "4001-01-01T00:00:00Z") +
           entry("macOS 15", "2300-06-01T00:00:00Z") + entry("XProtectPayloads", "0001-01-01T00:00:00Z") +
           entry("MRTConfigData", "1600-01-01T00:00:00Z") + "</array>",
       "2024-01-01T00:00:00Z", "macOS 14.1", ""},
      {"only a distant date: nothing qualifies",
       "<array>" + entry("macOS 99", "4001-01-01T00:00:00Z") + entry("Gatekeeper Data", "0001-01-01T00:00:00Z") +
           "</array>",
       "", "", ""},
      {"dates before 1970 still count",
       "<array>" + entry("macOS 1", "1969-12-31T23:59:59Z") + entry("MRTConfigData", "1700-01-01T00:00:00Z") +
           "</array>",
       "1969-12-31T23:59:59Z", "macOS 1", "1700-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    UpdateHistory h = installHistory(decoded(c.xml));
    auto text = [](std::optional<halvorix::Time> t) { return t ? FormatRFC3339(*t) : std::string(); };
    EXPECT_EQ(text(h.last_os_update), c.os_date) << c.name;
    EXPECT_EQ(h.last_os_update_name, c.os_name) << c.name;
    EXPECT_EQ(text(h.last_security_data_update), c.security_date) << c.name;
  }
}

// The reader's own complaint about a document.
std::string decodeError(const std::string& xml) {
  auto v = plist::Decode(xml);
  return v ? "decoded" : v.error().Text();
}

struct Outcome {
  std::string updates, antimalware, problems;
};

Outcome runUpdates(const ToolFake& os) {
  collector c(os);
  collectUpdates(Context::Background(), c);
  Json problems = Json::array();
  for (const auto& p : c.r.Problems) problems.push_back(report::ToJson(p));
  return {c.r.Posture.Updates ? EncodeCompact(report::ToJson(*c.r.Posture.Updates)) : "absent",
          c.r.Posture.Antimalware ? EncodeCompact(report::ToJson(*c.r.Posture.Antimalware)) : "absent",
          EncodeCompact(problems)};
}

const std::string kPlutil = "/usr/bin/plutil -convert xml1 -o - ";

TEST(CollectUpdates, SourcesAndFailures) {
  const std::string history = "<plist><array>" + entry("macOS 14.4", "2024-04-17T01:25:11Z") +
                              entry("XProtectPayloads", "2024-05-01T10:00:00Z") + "</array></plist>";
  const std::string xprotect = "<plist><dict><key>CFBundleShortVersionString</key><string>5272</string></dict></plist>";
  const std::string settings = "<plist><dict><key>AutomaticallyInstallMacOSUpdates</key><true/></dict></plist>";
  const char* full_xprotect =
      R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true,"signature_version":"5272","signatures_updated":"2024-05-01T10:00:00Z"}]})";
  const char* history_fields =
      R"("last_os_update":"2024-04-17T01:25:11Z","last_os_update_name":"macOS 14.4","last_security_data_update":"2024-05-01T10:00:00Z")";

  struct Case {
    const char* name;
    std::function<void(ToolFake&)> setup;
    std::string updates, antimalware, problems;
  } cases[] = {
      {"managed settings win", [&](ToolFake& os) {
         os.plist(kManagedUpdatePrefs, settings);
         os.plist(kUpdatePrefs, "<plist><dict/></plist>");
       },
       std::string(R"({"automatic_os_updates":true,"automatic_security_updates":true,"automatic_source":"policy",)") +
           history_fields + "}",
       full_xprotect, "[]"},
      {"the Mac's own settings", [&](ToolFake& os) { os.plist(kUpdatePrefs, settings); },
       std::string(R"({"automatic_os_updates":true,"automatic_security_updates":true,"automatic_source":"settings",)") +
           history_fields + "}",
       full_xprotect, "[]"},
      {"no settings file at all", [&](ToolFake&) {},
       std::string(R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default",)") +
           history_fields + "}",
       full_xprotect, "[]"},
      {"settings root is not a map", [&](ToolFake& os) { os.plist(kUpdatePrefs, "<plist><array/></plist>"); },
       std::string(R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"settings",)") +
           history_fields + "}",
       full_xprotect, "[]"},
      {"managed file unreadable", [&](ToolFake& os) {
         os.files.insert(kManagedUpdatePrefs);
         os.tool(kPlutil + kManagedUpdatePrefs, {"", "plutil: file is damaged\n", 1});
         os.plist(kUpdatePrefs, settings);
       },
       std::string(R"({"automatic_source":"policy",)") + history_fields + "}", full_xprotect,
       R"([{"area":"updates","message":"/usr/bin/plutil: exit 1: plutil: file is damaged"}])"},
      {"settings file not readable by us", [&](ToolFake& os) { os.stat_errors[kUpdatePrefs] = EACCES; },
       std::string(R"({"automatic_source":"settings",)") + history_fields + "}", full_xprotect,
       R"([{"area":"updates","message":"stat /Library/Preferences/com.apple.SoftwareUpdate.plist: permission denied"}])"},
      {"converter prints a broken document", [&](ToolFake& os) { os.plist(kUpdatePrefs, "<plist><dict><key>x"); },
       std::string(R"({"automatic_source":"settings",)") + history_fields + "}", full_xprotect,
       EncodeCompact(Json::array({report::ToJson(report::Problem{"updates", decodeError("<plist><dict><key>x")})}))},
      {"no install history", [&](ToolFake& os) { os.files.erase(kInstallHistory); },
       R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default"})",
       R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true,"signature_version":"5272"}]})",
       R"([{"area":"updates","message":"install history: stat /Library/Receipts/InstallHistory.plist: no such file or directory"}])"},
      {"XProtect version unreadable", [&](ToolFake& os) {
         os.tool(kPlutil + kXProtectInfo, {"", "", 1});
       },
       std::string(R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default",)") +
           history_fields + "}",
       R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true,"signatures_updated":"2024-05-01T10:00:00Z"}]})",
       R"([{"area":"antimalware","message":"XProtect version: stat /usr/bin/xprotect: no such file or directory; )"
       R"(stat /var/protected/xprotect/XProtect.bundle/Contents/Info.plist: no such file or directory; )"
       R"(/usr/bin/plutil: exit 1: exit status 1"}])"},
      {"XProtect version of the wrong kind", [&](ToolFake& os) {
         os.plist(kXProtectInfo, "<plist><dict><key>CFBundleShortVersionString</key><integer>5272</integer></dict></plist>");
       },
       std::string(R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default",)") +
           history_fields + "}",
       R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true,"signatures_updated":"2024-05-01T10:00:00Z"}]})",
       R"([{"area":"antimalware","message":"XProtect version: stat /usr/bin/xprotect: no such file or directory; )"
       R"(stat /var/protected/xprotect/XProtect.bundle/Contents/Info.plist: no such file or directory; )"
       R"(/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist holds no )"
       R"(CFBundleShortVersionString text"}])"},
  };
  for (const auto& c : cases) {
    ToolFake os;
    os.plist(kInstallHistory, history);
    os.plist(kXProtectInfo, xprotect);
    c.setup(os);
    Outcome got = runUpdates(os);
    EXPECT_EQ(got.updates, c.updates) << c.name;
    EXPECT_EQ(got.antimalware, c.antimalware) << c.name;
    EXPECT_EQ(got.problems, c.problems) << c.name;
  }
}

std::string bundleInfo(const char* version) {
  return std::string("<plist><dict><key>CFBundleShortVersionString</key><string>") + version +
         "</string></dict></plist>";
}

// The calls that read XProtect's version, in order.
std::vector<std::string> xprotectCalls(const ToolFake& os) {
  std::vector<std::string> seen;
  for (const std::string& call : os.calls()) {
    if (call.find("xprotect") != std::string::npos || call.find("XProtect") != std::string::npos) seen.push_back(call);
  }
  return seen;
}

// The copy of the data in use first, then the bundle that copy replaces, then the old one; the
// time from the tool, else from the install history. A problem only when nothing named a version.
TEST(CollectUpdates, XProtectSourcesInOrder) {
  const std::string tool = std::string(kXProtectTool) + " version";
  const std::string read_in_use = kPlutil + kXProtectInUseInfo;
  const std::string read_old = kPlutil + kXProtectInfo;
  const std::string no_tool = "stat /usr/bin/xprotect: no such file or directory";
  const std::string no_in_use = "stat /var/protected/xprotect/XProtect.bundle/Contents/Info.plist: no such file or directory";
  const std::string no_old =
      "stat /Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Info.plist: no such file or directory";
  auto product = [](const char* version, const char* updated) {
    std::string p = R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true)";
    if (*version) p += std::string(R"(,"signature_version":")") + version + "\"";
    if (*updated) p += std::string(R"(,"signatures_updated":")") + updated + "\"";
    return p + "}]}";
  };
  auto problem = [](const std::string& reasons) {
    return EncodeCompact(Json::array({report::ToJson(report::Problem{"antimalware", "XProtect version: " + reasons})}));
  };
  const char* history_time = "2024-05-01T10:00:00Z";
  const char* tool_time = "2026-09-18T22:36:12Z";

  struct Case {
    const char* name;
    std::function<void(ToolFake&)> setup;  // on top of: tool 5360, copy in use 5331, old bundle 5272
    std::string antimalware, problems;
    std::vector<std::string> calls;
  } cases[] = {
      {"the tool names the data in use", [](ToolFake&) {}, product("5360", tool_time), "[]", {tool}},
      {"the tool without an install time: the history's", [&](ToolFake& os) {
         os.tool(tool, {"Version: 5360\n"});
       },
       product("5360", history_time), "[]", {tool}},
      {"the tool's time of the zero instant counts for nothing", [&](ToolFake& os) {
         os.tool(tool, {"Version: 5360 Installed: 1970-01-01 00:00:00 +0000\n"});
       },
       product("5360", history_time), "[]", {tool}},
      {"the tool's time with no install history at all", [&](ToolFake& os) { os.files.erase(kInstallHistory); },
       product("5360", tool_time),
       R"([{"area":"updates","message":"install history: stat /Library/Receipts/InstallHistory.plist: no such file or directory"}])",
       {tool}},
      {"the tool fails: the copy in use", [&](ToolFake& os) {
         os.tool(tool, {"", "xprotect: XPC connection interrupted\n", 1});
       },
       product("5331", history_time), "[]", {tool, read_in_use}},
      {"the tool prints no version: the copy in use", [&](ToolFake& os) {
         os.tool(tool, {"Usage: xprotect <command>\n"});
       },
       product("5331", history_time), "[]", {tool, read_in_use}},
      {"no tool (before macOS 15): the copy in use is not asked of it", [&](ToolFake& os) {
         os.files.erase(kXProtectTool);
       },
       product("5331", history_time), "[]", {read_in_use}},
      {"no tool, no copy in use: the old bundle", [&](ToolFake& os) {
         os.files.erase(kXProtectTool);
         os.files.erase(kXProtectInUseInfo);
       },
       product("5272", history_time), "[]", {read_old}},
      {"the copy in use has no version text: the old bundle", [&](ToolFake& os) {
         os.files.erase(kXProtectTool);
         os.plist(kXProtectInUseInfo, "<plist><dict><key>CFBundleShortVersionString</key><string></string></dict></plist>");
       },
       product("5272", history_time), "[]", {read_in_use, read_old}},
      {"the tool will not start, the copy in use is damaged: the old bundle", [&](ToolFake& os) {
         os.tools.erase(tool);
         os.tool(read_in_use, {"", "plutil: damaged\n", 1});
       },
       product("5272", history_time), "[]", {tool, read_in_use, read_old}},
      {"every source fails: one problem with each reason", [&](ToolFake& os) {
         os.tool(tool, {"", "xprotect: XPC connection interrupted\n", 1});
         os.files.erase(kXProtectInUseInfo);
         os.tool(read_old, {"", "plutil: damaged\n", 1});
       },
       product("", history_time),
       problem("/usr/bin/xprotect: exit 1: xprotect: XPC connection interrupted; " + no_in_use +
               "; /usr/bin/plutil: exit 1: plutil: damaged"),
       {tool, read_old}},
      {"a garbled tool and two bundles without a version", [&](ToolFake& os) {
         os.tool(tool, {"\n  \x01garbage\nmore\n"});
         os.plist(kXProtectInUseInfo, "<plist><array/></plist>");
         os.plist(kXProtectInfo, "<plist><dict/></plist>");
       },
       product("", history_time),
       problem(std::string("/usr/bin/xprotect printed no version: \x01garbage; ") + kXProtectInUseInfo +
               " holds no CFBundleShortVersionString text; " + kXProtectInfo +
               " holds no CFBundleShortVersionString text"),
       {tool, read_in_use, read_old}},
      {"the tool prints nothing", [&](ToolFake& os) {
         os.tool(tool, {""});
         os.files.erase(kXProtectInUseInfo);
         os.files.erase(kXProtectInfo);
       },
       product("", history_time), problem("/usr/bin/xprotect printed no version; " + no_in_use + "; " + no_old), {tool}},
      {"a Mac before macOS 15 without any XProtect data", [&](ToolFake& os) {
         os.files.erase(kXProtectTool);
         os.files.erase(kXProtectInUseInfo);
         os.files.erase(kXProtectInfo);
       },
       product("", history_time), problem(no_tool + "; " + no_in_use + "; " + no_old), {}},
  };
  for (const auto& c : cases) {
    ToolFake os;
    os.plist(kInstallHistory, "<plist><array>" + entry("XProtectPlistConfigData", "2024-05-01T10:00:00Z") +
                                  "</array></plist>");
    os.files.insert(kXProtectTool);
    os.tool(tool, {"Version: 5360 Installed: 2026-09-18 22:36:12 +0000\n"});
    os.plist(kXProtectInUseInfo, bundleInfo("5331"));
    os.plist(kXProtectInfo, bundleInfo("5272"));
    c.setup(os);
    Outcome got = runUpdates(os);
    EXPECT_EQ(got.antimalware, c.antimalware) << c.name;
    EXPECT_EQ(got.problems, c.problems) << c.name;
    EXPECT_EQ(xprotectCalls(os), c.calls) << c.name;
  }
}

// The tool is asked within its own 15 s limit, and a run whose deadline has passed does not wait
// for it: every later source fails at once too.
TEST(CollectUpdates, AHungXProtectToolEndsWithTheRunsDeadline) {
  ToolFake os;
  os.files.insert(kXProtectTool);
  os.tool(std::string(kXProtectTool) + " version", {"Version: 5360\n"});
  os.tools[std::string(kXProtectTool) + " version"].hang = true;
  os.plist(kXProtectInUseInfo, bundleInfo("5331"));
  os.plist(kXProtectInfo, bundleInfo("5272"));
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  ScopedCancel release(cancel);
  XProtectSignatures s = readXProtectSignatures(os, ctx);
  EXPECT_EQ(s.version, "");
  EXPECT_EQ(s.failures, (std::vector<std::string>{"/usr/bin/xprotect timed out after 15s",
                                                  "/usr/bin/plutil timed out after 15s",
                                                  "/usr/bin/plutil timed out after 15s"}));
}

TEST(CollectUpdates, HistoryTimesKeepTheirPrecisionInUtc) {
  ToolFake os;
  os.plist(kInstallHistory, "<plist><array>" + entry("macOS 14.5", "2024-05-21T09:15:02.5+02:00") +
                                entry("XProtectPayloads", "2024-05-10T02:11:33.123456789-01:30") + "</array></plist>");
  Outcome got = runUpdates(os);
  EXPECT_EQ(got.updates,
            R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default",)"
            R"("last_os_update":"2024-05-21T07:15:02.5Z","last_os_update_name":"macOS 14.5",)"
            R"("last_security_data_update":"2024-05-10T03:41:33.123456789Z"})");
  EXPECT_NE(got.antimalware.find(R"("signatures_updated":"2024-05-10T03:41:33.123456789Z")"), std::string::npos)
      << got.antimalware;
}

TEST(CollectUpdates, OnlyRealInstantsReachTheReport) {
  struct Case {
    const char* name;
    std::string entries;
    std::string history_fields;  // what follows the settings in the updates section
    std::string signatures;      // the signatures_updated field, or empty
  } cases[] = {
      {"never and distant future",
       entry("macOS 99", "4001-01-01T00:00:00Z") + entry("XProtectPayloads", "0001-01-01T00:00:00Z"), "", ""},
      {"after 2261 and before 1678",
       entry("macOS 20", "2262-04-12T00:00:00Z") + entry("MRTConfigData", "1677-01-01T00:00:00Z"), "", ""},
      {"the zero instant is a date like any other",
       entry("macOS 1", "1970-01-01T00:00:00Z") + entry("Gatekeeper Data", "1970-01-01T00:00:00Z"),
       R"(,"last_os_update":"1970-01-01T00:00:00Z","last_os_update_name":"macOS 1",)"
       R"("last_security_data_update":"1970-01-01T00:00:00Z")",
       R"(,"signatures_updated":"1970-01-01T00:00:00Z")"},
  };
  for (const auto& c : cases) {
    ToolFake os;
    os.plist(kInstallHistory, "<plist><array>" + c.entries + "</array></plist>");
    os.plist(kXProtectInfo, bundleInfo("5272"));
    Outcome got = runUpdates(os);
    EXPECT_EQ(got.updates, R"({"automatic_os_updates":false,"automatic_security_updates":true,)"
                           R"("automatic_source":"default")" + c.history_fields + "}")
        << c.name;
    EXPECT_EQ(got.antimalware, R"({"products":[{"name":"XProtect","source":"xprotect","enabled":true,)"
                               R"("signature_version":"5272")" + c.signatures + "}]}")
        << c.name;
    EXPECT_EQ(got.problems, "[]") << c.name;
  }
}

TEST(CollectUpdates, TruncatedRecordedHistoryIsAProblemNotAPartialAnswer) {
  ToolFake os;
  os.plist(kInstallHistory, testdata("plist-installhistory-14.4-blog-excerpt-TRUNCATED.xml"));
  Outcome got = runUpdates(os);
  EXPECT_EQ(got.updates,
            R"({"automatic_os_updates":false,"automatic_security_updates":true,"automatic_source":"default"})");
  EXPECT_NE(got.problems.find(R"({"area":"updates","message":"install history: )"), std::string::npos) << got.problems;
}

TEST(ReadPlist, MissingFileIsTheStatError) {
  ToolFake os;
  auto v = readPlist(os, Context::Background(), "/nowhere.plist");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "stat /nowhere.plist: no such file or directory");
  EXPECT_TRUE(isNotExist(v.error()));
  os.stat_errors["/locked.plist"] = EACCES;
  auto locked = readPlist(os, Context::Background(), "/locked.plist");
  ASSERT_FALSE(locked);
  EXPECT_FALSE(isNotExist(locked.error()));
  EXPECT_TRUE(os.calls().empty());  // the converter is never started for them
}

// Only a regular file reaches the converter: a FIFO would hold it until its time-out, and a link
// may lead to a file its owner could not read. Asked of the real file system.
TEST(ReadPlist, OnlyRegularFilesAreConverted) {
  halvorix::testing::TempDir dir;
  const std::string regular = dir / "Info.plist", fifo = dir / "fifo.plist", link = dir / "link.plist";
  halvorix::testing::WriteAll(regular, "<plist><dict/></plist>");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
  const auto os = NewSystemPlatform();
  for (const std::string& path : {fifo, link, dir.Path()}) {
    auto v = readPlist(*os, Context::Background(), path);
    ASSERT_FALSE(v) << path;
    EXPECT_EQ(v.error().Text(), path + " is not a regular file");
  }
  auto v = readPlist(*os, Context::Background(), regular);
  ASSERT_FALSE(v) << "no converter here";
  EXPECT_TRUE(v.error().Text().starts_with("/usr/bin/plutil")) << v.error().Text();
}

TEST(ReadPlist, AConverterThatFailsIsNotBelievedEvenWhenItPrintedAList) {
  const std::string good = "<plist><dict><key>CFBundleName</key><string>X</string></dict></plist>";
  ToolFake os;
  os.files.insert("/x.plist");
  os.tool(kPlutil + "/x.plist", {good, "plutil: trouble\n", 1});
  auto failed = readPlist(os, Context::Background(), "/x.plist");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "/usr/bin/plutil: exit 1: plutil: trouble");

  os.tool(kPlutil + "/x.plist", {good});
  os.tools[kPlutil + "/x.plist"].hang = true;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  ScopedCancel release(cancel);
  auto late = readPlist(os, ctx, "/x.plist");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), "/usr/bin/plutil timed out after 15s");
}

TEST(ReadPlist, HostileConverterOutput) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<array>";
  const std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
      R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
      R"(<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">)"
      R"(<!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">)"
      R"(<!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">)"
      R"(<!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">)"
      R"(<!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">)"
      R"(<!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">]>)"
      R"(<plist><dict><key>CFBundleName</key><string>&lol9;</string></dict></plist>)";
  const std::string external =
      R"(<?xml version="1.0"?><!DOCTYPE p [<!ENTITY x SYSTEM "file:///etc/hostname">]>)"
      R"(<plist><dict><key>CFBundleName</key><string>&x;</string></dict></plist>)";
  std::string binary = "bplist00";
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i % 256));
  const std::string huge = "<plist><string>" + std::string(8 << 20, 'a') + "</string></plist>";
  const std::string cases[] = {deep, laughs, external, binary, huge, "", "<plist>", std::string(1 << 20, '\0')};
  for (const std::string& out : cases) {
    ToolFake os;
    os.plist("/x.plist", out);
    auto v = readPlist(os, Context::Background(), "/x.plist");
    if (v) {
      // Whatever decodes holds no more than was printed and nothing from elsewhere.
      if (const plist::Value* name = v->Find("CFBundleName")) {
        const std::string* s = name->AsString();
        ASSERT_NE(s, nullptr);
        EXPECT_LT(s->size(), 1000u);
      }
    } else {
      EXPECT_FALSE(v.error().Text().empty());
    }
  }
}

}  // namespace
}  // namespace halvorix::collect
