#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agent/commands.h"
#include "agent/day_text.h"
#include "base/strings.h"

namespace halvorix::agent {

namespace {

std::string state(const std::optional<bool>& value) {
  if (!value) return "unknown";
  return *value ? "on" : "off";
}

std::string onOff(bool value) { return value ? "on" : "off"; }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

void line(std::ostream& out, std::string_view label, std::string_view value) {
  out << fmt::format("{:<14} {}\n", label, value);
}

std::string encryptionValue(const std::optional<report::DiskEncryption>& disk) {
  if (!disk) return "unknown";
  std::vector<std::string> volumes;
  for (const auto& v : disk->Volumes) {
    std::string text = v.Mount + " " + v.Status;
    if (v.Percent && v.Status != "on" && v.Status != "off") text += fmt::format(" ({}%)", *v.Percent);
    volumes.push_back(std::move(text));
  }
  return disk->Method + ": " + join(volumes, ", ");
}

std::string firewallValue(const std::optional<report::Firewall>& firewall) {
  if (!firewall) return "unknown";
  std::string text = state(firewall->Enabled);
  if (!firewall->Profiles.empty()) {
    std::vector<std::string> profiles;
    for (const auto& p : firewall->Profiles) profiles.push_back(p.Name + " " + state(p.Enabled));
    text += " (" + join(profiles, ", ") + ")";
  }
  if (firewall->StealthMode) text += ", stealth " + onOff(*firewall->StealthMode);
  return text;
}

std::string productValue(const report::AntimalwareProduct& p) {
  std::string text = p.Name + " " + state(p.Enabled);
  if (p.RealTime) text += ", real-time " + onOff(*p.RealTime);
  if (p.SignaturesUpdated) {
    text += ", signatures " + dayText(*p.SignaturesUpdated);
  } else if (p.UpToDate) {
    text += std::string(", up to date ") + (*p.UpToDate ? "yes" : "no");
  }
  return text;
}

std::string screenLockValue(const std::optional<report::ScreenLock>& lock) {
  if (!lock) return "unknown";
  std::string text = state(lock->Enabled);
  if (lock->TimeoutSeconds) text += fmt::format(" after {} s", *lock->TimeoutSeconds);
  return text + " [" + lock->Source + "]";
}

std::string platformValue(const report::Platform& p) {
  std::vector<std::string> items;
  const std::pair<const char*, const std::optional<bool>*> known[] = {
      {"Secure Boot", &p.SecureBoot}, {"TPM ready", &p.TPMReady}, {"SIP", &p.SIP}, {"Gatekeeper", &p.Gatekeeper}};
  for (const auto& [name, value] : known) {
    if (*value) items.push_back(std::string(name) + " " + onOff(**value));
  }
  return join(items, ", ");
}

}  // namespace

std::vector<std::string> nonEmpty(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    if (!TrimSpace(text).empty()) kept.push_back(text);
  }
  return kept;
}

void writeSummary(std::ostream& out, const report::DeviceReport& r) {
  const report::Device& d = r.Device;
  const report::Posture& p = r.Posture;
  line(out, "Device", join(nonEmpty({d.Hostname, d.Model}), ", "));
  const std::string build = d.OSBuild.empty() ? "" : "(" + d.OSBuild + ")";
  line(out, "System", std::string(TrimSpace(join(nonEmpty({d.OSName, d.OSVersion, build, d.OSRelease}), " "))));
  if (!d.ConsoleUser.empty()) line(out, "Signed in", d.ConsoleUser);
  line(out, "Encryption", encryptionValue(p.DiskEncryption));
  line(out, "Firewall", firewallValue(p.Firewall));
  if (!p.Antimalware) {
    line(out, "Anti-malware", "unknown");
  } else {
    std::string_view label = "Anti-malware";
    for (const auto& product : p.Antimalware->Products) {
      line(out, label, productValue(product));
      label = "";
    }
  }
  if (p.Updates) {
    const report::Updates& u = *p.Updates;
    std::string last = "last OS update " + (u.LastOSUpdate ? dayText(*u.LastOSUpdate) : std::string("unknown"));
    if (!u.LastOSUpdateName.empty()) last += " (" + u.LastOSUpdateName + ")";
    line(out, "Updates", last);
    std::string automatic = "automatic OS updates " + state(u.AutomaticOSUpdates);
    if (!u.AutomaticSource.empty()) automatic += " [" + u.AutomaticSource + "]";
    if (u.RebootPending.value_or(false)) automatic += ", reboot pending";
    line(out, "", automatic);
  }
  line(out, "Screen lock", screenLockValue(p.ScreenLock));
  if (p.LocalAdmins) line(out, "Local admins", join(p.LocalAdmins->Members, ", "));
  if (p.Platform) line(out, "Platform", platformValue(*p.Platform));
  line(out, "Software", fmt::format("{} installed", r.Software.size()));
  if (r.Problems.empty()) {
    line(out, "Problems", "none");
  } else {
    std::string_view label = "Problems";
    for (const auto& problem : r.Problems) {
      line(out, label, problem.Area + ": " + problem.Message);
      label = "";
    }
  }
  line(out, "Collected in", fmt::format("{:.1f} s", static_cast<double>(r.DurationMS) / 1000.0));
  out.flush();
}

}  // namespace halvorix::agent
