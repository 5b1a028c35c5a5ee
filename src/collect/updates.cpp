#include "collect/updates.h"

#include "collect/read_plist.h"
#include "collect/xprotect.h"

namespace halvorix::collect {

namespace {

// A switch that is missing or of an odd kind counts as the default.
bool flag(const plist::Dict* settings, const char* key, bool missing) {
  if (settings == nullptr) return missing;
  auto it = settings->find(key);
  if (it == settings->end()) return missing;
  return plist::Bool(it->second).value_or(missing);
}

}  // namespace

AutomaticUpdates softwareUpdateSettings(const plist::Dict* settings) {
  AutomaticUpdates a;
  a.os = flag(settings, "AutomaticallyInstallMacOSUpdates", false);
  a.security = flag(settings, "CriticalUpdateInstall", true) && flag(settings, "ConfigDataInstall", true);
  return a;
}

UpdateHistory installHistory(const plist::Value& history) {
  UpdateHistory h;
  const plist::Array* entries = history.AsArray();
  if (entries == nullptr) return h;
  for (const plist::Value& entry : *entries) {
    if (entry.AsDict() == nullptr) continue;
    // A date out of the time range ("never", "distant future") is no date: the entry is skipped.
    const std::optional<halvorix::Time> date = plist::Date(entry.Find("date"));
    if (!date) continue;
    const std::string name = plist::String(entry.Find("displayName")).value_or("");
    if (name.starts_with("macOS ")) {
      if (!h.last_os_update || *date > *h.last_os_update) {
        h.last_os_update = *date;
        h.last_os_update_name = name;
      }
    } else if (name.find("XProtect") != std::string::npos || name.starts_with("MRT") ||
               name.starts_with("Gatekeeper")) {
      if (!h.last_security_data_update || *date > *h.last_security_data_update) {
        h.last_security_data_update = *date;
      }
    }
  }
  return h;
}

void collectUpdates(const Context& ctx, collector& c) {
  report::Updates u;
  u.AutomaticSource = "settings";
  const char* prefs = kUpdatePrefs;
  if (c.os.Stat(kManagedUpdatePrefs)) {
    prefs = kManagedUpdatePrefs;
    u.AutomaticSource = "policy";
  }
  auto apply = [&u](const plist::Dict* settings) {
    AutomaticUpdates a = softwareUpdateSettings(settings);
    u.AutomaticOSUpdates = a.os;
    u.AutomaticSecurityUpdates = a.security;
  };
  if (auto settings = readPlist(c.os, ctx, prefs)) {
    // A root that is not a map holds no settings, which reads the same as none at all.
    apply(settings->AsDict());
  } else if (isNotExist(settings.error())) {
    apply(nullptr);
    u.AutomaticSource = "default";
  } else {
    c.problem("updates", settings.error().Text());
  }

  std::optional<halvorix::Time> security_data;
  if (auto history = readPlist(c.os, ctx, kInstallHistory)) {
    UpdateHistory h = installHistory(*history);
    u.LastOSUpdate = h.last_os_update;
    u.LastOSUpdateName = std::move(h.last_os_update_name);
    u.LastSecurityDataUpdate = h.last_security_data_update;
    security_data = h.last_security_data_update;
  } else {
    c.problem("updates", "install history: " + history.error().Text());
  }
  c.r.Posture.Updates = std::move(u);

  report::AntimalwareProduct xprotect;
  xprotect.Name = "XProtect";
  xprotect.Source = "xprotect";
  xprotect.Enabled = true;
  xprotect.SignaturesUpdated = security_data;  // unless the data in use says otherwise
  XProtectSignatures signatures = readXProtectSignatures(c.os, ctx);
  if (auto in_use = signatures.installed ? report::Time(*signatures.installed) : std::nullopt) {
    xprotect.SignaturesUpdated = in_use;
  }
  if (signatures.version.empty()) {
    // Only when no source named a version; each says why it could not.
    std::string reasons;
    for (const std::string& failure : signatures.failures) reasons += (reasons.empty() ? "" : "; ") + failure;
    c.problem("antimalware", "XProtect version: " + reasons);
  } else {
    xprotect.SignatureVersion = std::move(signatures.version);
  }
  c.r.Posture.Antimalware = report::Antimalware{{std::move(xprotect)}};
}

}  // namespace halvorix::collect
