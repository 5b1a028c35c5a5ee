// Pure readers of the macOS tools' status texts. Each takes what the tool printed and returns
// only what it could establish; anything it cannot read stays unset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/times.h"
#include "report/report.h"

namespace halvorix::collect {

struct SwVers {
  std::string name;     // ProductName
  std::string version;  // ProductVersion
  std::string build;    // BuildVersion
};

struct Hardware {
  std::string model;  // "MacBook Pro (Mac14,7)"
  std::string serial;
};

struct FirewallState {
  std::optional<bool> enabled;
  std::optional<bool> block_all;
};

// sw_vers: "Key:<tabs>value" lines; the last of a repeated key wins.
SwVers parseSwVers(std::string_view text);

// system_profiler SPHardwareDataType -json; nullopt when the JSON is unusable or lists no
// hardware.
std::optional<Hardware> parseHardware(std::string_view text);

// sysctl -n kern.boottime: "{ sec = 1711644864, usec = 393940 } Thu Mar 28 09:54:24 2024".
std::optional<halvorix::Time> parseBootTime(std::string_view text);

// fdesetup status: the system volume's encryption state.
report::Volume parseFileVault(std::string_view text);

// socketfilterfw --getglobalstate: "Firewall is enabled. (State = 1)".
FirewallState parseFirewallState(std::string_view text);

// A tool's one-line on/off verdict (stealth mode, Gatekeeper, System Integrity Protection).
std::optional<bool> parseOnOff(std::string_view text);

// csrutil status: System Integrity Protection on or off. A custom configuration lists its
// protections under "Configuration:" below the status line. When the status line says enabled or
// disabled, or such a list follows it (macOS calls a partly switched-off SIP "unknown (Custom
// Configuration)"), the whole output is judged, so one protection that is "disabled" makes SIP
// off. A status line that says neither, with no list below it, leaves the value unknown.
std::optional<bool> parseCsrutil(std::string_view text);

// dscl . -read /Groups/admin GroupMembership: the members other than root; nullopt when the
// output holds no membership at all.
std::optional<std::vector<std::string>> parseAdminGroup(std::string_view text);

// sysadminctl -screenLock status (the answer comes on standard error, behind a log timestamp).
std::optional<report::ScreenLock> parseScreenLock(std::string_view text);

// What `xprotect version` says of the XProtect data in use.
struct XProtectVersion {
  std::string version;                      // never empty; a text, whatever its form
  std::optional<halvorix::Time> installed;  // none when missing or not a time with its zone
};

// xprotect version: "Version: 5360 Installed: 2026-09-18 22:36:12 +0000", or with --json
// {"xprotect_bundle_version":"5367","xprotect_bundle_install_date":"2026-10-14T07:39:52Z"};
// nullopt when the output names no version.
std::optional<XProtectVersion> parseXProtectVersion(std::string_view text);

// stat -f%Su /dev/console: the signed-in user, trimmed; empty at the login window or in Setup
// Assistant (root, _mbsetupuser), and empty when the output is more than one line.
std::string parseConsoleUser(std::string_view text);

}  // namespace halvorix::collect
