/*
 * Checks the plain-text summary of a device report, and the small filter nonEmpty, against exact
 * expected text. Product and NoPreferences build sections the tests need, Summary renders a report
 * into a string through writeSummary, and Line cuts one labelled value out of that string. Two
 * tests compare whole summaries, one bare and one filled, and a table then varies single sections
 * to pin down what is printed or left out.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "agent/commands.h"

namespace halvorix::agent {
namespace {

Time At(int y, unsigned m, unsigned d) {
  // The time is midnight UTC at the start of that day, so At(2026, 3, 5) is expected to print as 5
  // Mar 2026.
  return Time(std::chrono::sys_days(std::chrono::year(y) / m / d));
}

// Fields not set here keep their defaults; a test that wants a signature date or a real-time value
// sets it on the returned product.
report::AntimalwareProduct Product(const std::string& name, std::optional<bool> enabled) {
  report::AntimalwareProduct p;
  p.Name = name;
  p.Enabled = enabled;
  return p;
}

report::Updates NoPreferences(bool automatic, const std::string& source) {
  report::Updates u;
  u.AutomaticOSUpdates = automatic;
  u.AutomaticSource = source;
  return u;
}

std::string Summary(const report::DeviceReport& r) {
  std::ostringstream out;
  writeSummary(out, r);
  return out.str();
}

// The lines of the summary that begin with label (padded as written).
std::string Line(const std::string& summary, const std::string& label) {
  std::istringstream in(summary);
  std::string line;
  // Labels fill a column of 14 characters and one blank follows, so the value starts at index 15.
  // A label must not be longer than 14 characters, or the unsigned subtraction wraps round.
  // "System" gets 8 blanks of padding plus the separator.
  const std::string padded = label + std::string(14 - label.size(), ' ') + " ";
  while (std::getline(in, line)) {
    if (line.rfind(padded, 0) == 0) return line.substr(15);
  }
  // Keeps an absent line apart from a line whose value is empty, which comes back as an empty
  // string.
  return "(missing)";
}

TEST(Summary, BareReportHasTheFixedLinesOnly) {
  report::DeviceReport r;
  r.Device.Hostname = "mac-17";
  r.DurationMS = 1234;
  EXPECT_EQ(Summary(r),
            "Device         mac-17\n"
            "System         \n"
            "Encryption     unknown\n"
            "Firewall       unknown\n"
            "Anti-malware   unknown\n"
            "Screen lock    unknown\n"
            "Software       0 installed\n"
            "Problems       none\n"
            "Collected in   1.2 s\n");
}

TEST(Summary, FullReport) {
  report::DeviceReport r;
  r.Device.Hostname = "mac-17";
  r.Device.OSName = "macOS";
  r.Device.OSVersion = "14.5";
  r.Device.OSBuild = "23F79";
  r.Device.OSRelease = "Sonoma";
  r.Device.Model = "MacBookPro18,1";
  // Set so that the last check of this test can show that the serial number stays out of the
  // summary.
  r.Device.SerialNumber = "C02SECRET";
  r.Device.ConsoleUser = "ana";
  // The volume that is on has a percentage of 100 that is not printed, while the one still
  // encrypting shows its 37%.
  r.Posture.DiskEncryption = report::DiskEncryption{
      "filevault", true, {{"/", true, true, "on", 100}, {"/Volumes/Data", false, false, "encrypting", 37}}};
  r.Posture.Firewall = report::Firewall{true, {{"domain", true}, {"public", std::nullopt}}, false, std::nullopt};
  report::AntimalwareProduct xprotect = Product("XProtect", true);
  xprotect.SignaturesUpdated = At(2026, 3, 5);
  report::AntimalwareProduct other = Product("Other", std::nullopt);
  other.RealTime = true;
  other.UpToDate = false;
  r.Posture.Antimalware = report::Antimalware{{xprotect, other}};
  r.Posture.Updates = NoPreferences(true, "profile");
  r.Posture.Updates->LastOSUpdate = At(2026, 1, 15);
  r.Posture.Updates->LastOSUpdateName = "macOS 14.5";
  r.Posture.Updates->RebootPending = true;
  // A delay of 0 is a known value and prints as "after 0 s"; it is not treated like an unset one.
  r.Posture.ScreenLock = report::ScreenLock{true, 0, "sysadminctl"};
  r.Posture.LocalAdmins = report::LocalAdmins{{"root", "ana"}};
  // Five values go in and three come out: the unset one is skipped, and one of the three true ones
  // has no text in the line.
  r.Posture.Platform = report::Platform{std::nullopt, true, true, true, false};
  r.Software.resize(212);
  r.Problems = {{"firewall", "socketfilterfw: timed out"}, {"updates", "no history"}};
  r.DurationMS = 20;
  EXPECT_EQ(Summary(r),
            "Device         mac-17, MacBookPro18,1\n"
            "System         macOS 14.5 (23F79) Sonoma\n"
            "Signed in      ana\n"
            "Encryption     filevault: / on, /Volumes/Data encrypting (37%)\n"
            "Firewall       on (domain on, public unknown), stealth off\n"
            "Anti-malware   XProtect on, signatures 5 Mar 2026\n"
            "               Other unknown, real-time on, up to date no\n"
            "Updates        last OS update 15 Jan 2026 (macOS 14.5)\n"
            "               automatic OS updates on [profile], reboot pending\n"
            "Screen lock    on after 0 s [sysadminctl]\n"
            "Local admins   root, ana\n"
            "Platform       TPM ready on, SIP on, Gatekeeper off\n"
            "Software       212 installed\n"
            "Problems       firewall: socketfilterfw: timed out\n"
            "               updates: no history\n"
            "Collected in   0.0 s\n");
  EXPECT_EQ(Summary(r).find("C02SECRET"), std::string::npos);
}

// Each case sets what it needs on a fresh report and compares one labelled value. The last case is
// a tie: 1250 ms lies halfway between 1.2 and 1.3 and must print as 1.2.
TEST(Summary, ValueRules) {
  struct Case {
    const char* name;
    std::function<void(report::DeviceReport&)> set;
    const char* label;
    const char* want;
  } cases[] = {
      {"no build, no empty parentheses",
       [](auto& r) { r.Device.OSName = "macOS", r.Device.OSVersion = "14.5"; }, "System", "macOS 14.5"},
      {"blank model left out", [](auto& r) { r.Device.Hostname = "mac", r.Device.Model = "  "; }, "Device", "mac"},
      {"percentage only while not on or off",
       [](auto& r) { r.Posture.DiskEncryption = report::DiskEncryption{"filevault", true, {{"/", true, true, "off", 0}}}; },
       "Encryption", "filevault: / off"},
      {"firewall without profiles",
       [](auto& r) { r.Posture.Firewall = report::Firewall{true, {}, false, std::nullopt}; }, "Firewall",
       "on, stealth off"},
      {"XProtect without a date",
       [](auto& r) { r.Posture.Antimalware = report::Antimalware{{Product("XProtect", true)}}; },
       "Anti-malware", "XProtect on"},
      {"no update preferences",
       [](auto& r) { r.Posture.Updates = NoPreferences(false, "default"); },
       "Updates", "last OS update unknown"},
      {"screen lock off, source in brackets even when empty",
       [](auto& r) { r.Posture.ScreenLock = report::ScreenLock{false, std::nullopt, ""}; }, "Screen lock", "off []"},
      {"no local admins", [](auto& r) { r.Posture.LocalAdmins = report::LocalAdmins{}; }, "Local admins", ""},
      {"nothing known on the platform", [](auto& r) { r.Posture.Platform = report::Platform{}; }, "Platform", ""},
      {"rounding of the collection time", [](auto& r) { r.DurationMS = 1250; }, "Collected in", "1.2 s"},
  };
  for (const auto& c : cases) {
    report::DeviceReport r;
    c.set(r);
    EXPECT_EQ(Line(Summary(r), c.label), c.want) << c.name;
  }
  // An anti-malware section without products gives no line at all.
  report::DeviceReport r;
  // The section is present but empty here; in the bare report it is absent, and that prints
  // "unknown" instead.
  r.Posture.Antimalware = report::Antimalware{};
  EXPECT_EQ(Line(Summary(r), "Anti-malware"), "(missing)");
  // The line after Updates for a Mac without software-update preferences.
  r.Posture.Updates = NoPreferences(false, "default");
  // Line returns the first matching row, so the continuation row, which has blanks in place of a
  // label, is checked within the whole text.
  EXPECT_NE(Summary(r).find("Updates        last OS update unknown\n"
                            "               automatic OS updates off [default]\n"),
            std::string::npos);
}

TEST(NonEmpty, KeepsUntrimmedTextsWithCharacters) {
  // Kept texts retain their outer blanks. The no-break space is dropped as well, although it is
  // not an ASCII blank.
  EXPECT_EQ(nonEmpty({" a ", "", "  ", "\t\n", "b", "\u00a0"}), (std::vector<std::string>{" a ", "b"}));
  EXPECT_TRUE(nonEmpty({}).empty());
}

}  // namespace
}  // namespace halvorix::agent
