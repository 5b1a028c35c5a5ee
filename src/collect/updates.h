// Software-update settings and history, and the XProtect anti-malware entry, read from the
// system's property lists.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/times.h"
#include "collect/collector.h"
#include "plist/value.h"

namespace halvorix::collect {

inline constexpr const char* kManagedUpdatePrefs = "/Library/Managed Preferences/com.apple.SoftwareUpdate.plist";
inline constexpr const char* kUpdatePrefs = "/Library/Preferences/com.apple.SoftwareUpdate.plist";
inline constexpr const char* kInstallHistory = "/Library/Receipts/InstallHistory.plist";

// Sets the updates and anti-malware sections (both always present) and records problems. The
// XProtect entry takes its version and time from the data in use (see xprotect.h); the install
// history gives the time when that source could not.
void collectUpdates(const Context& ctx, collector& c);

struct AutomaticUpdates {
  bool os = false;
  bool security = true;
};

// The automatic-install switches; settings is null when there are no preferences at all.
AutomaticUpdates softwareUpdateSettings(const plist::Dict* settings);

struct UpdateHistory {
  std::optional<halvorix::Time> last_os_update;  // none when nothing qualified
  std::string last_os_update_name;
  std::optional<halvorix::Time> last_security_data_update;
};

// The latest operating-system update and the latest security-data update in an install history.
UpdateHistory installHistory(const plist::Value& history);

}  // namespace halvorix::collect
