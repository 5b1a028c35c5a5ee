#include "report/report.h"

namespace halvorix::report {

std::optional<halvorix::Time> Time(halvorix::Time t) {
  if (IsZero(t)) return std::nullopt;
  return t;  // sys_time is UTC by definition and carries no monotonic reading
}

namespace {

// Writers for the three presence rules: always, omitted when empty, optional.
void Always(Json& j, const char* key, const std::string& v) { j[key] = v; }
void NonEmpty(Json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void Optional(Json& j, const char* key, const std::optional<bool>& v) {
  if (v) j[key] = *v;
}
void Optional(Json& j, const char* key, const std::optional<std::int64_t>& v) {
  if (v) j[key] = *v;
}
void Optional(Json& j, const char* key, const std::optional<halvorix::Time>& v) {
  if (v) j[key] = FormatRFC3339(*v);
}
template <typename T>
void Optional(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = ToJson(*v);
}

template <typename T>
Json List(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(ToJson(item));
  return list;
}
Json List(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}
template <typename T>
void NonEmptyList(Json& j, const char* key, const std::vector<T>& items) {
  if (!items.empty()) j[key] = List(items);
}

}  // namespace

Json ToJson(const Problem& p) {
  Json j = Json::object();
  Always(j, "area", p.Area);
  Always(j, "message", p.Message);
  return j;
}

Json ToJson(const Device& d) {
  Json j = Json::object();
  Always(j, "hostname", d.Hostname);
  Always(j, "os_family", d.OSFamily);
  NonEmpty(j, "os_name", d.OSName);
  NonEmpty(j, "os_version", d.OSVersion);
  NonEmpty(j, "os_build", d.OSBuild);
  NonEmpty(j, "os_release", d.OSRelease);
  Always(j, "arch", d.Arch);
  NonEmpty(j, "manufacturer", d.Manufacturer);
  NonEmpty(j, "model", d.Model);
  NonEmpty(j, "serial_number", d.SerialNumber);
  Optional(j, "boot_time", d.BootTime);
  NonEmpty(j, "console_user", d.ConsoleUser);
  NonEmpty(j, "domain", d.Domain);
  Optional(j, "domain_joined", d.DomainJoined);
  Optional(j, "is_server", d.IsServer);
  return j;
}

Json ToJson(const Interface& i) {
  Json j = Json::object();
  Always(j, "name", i.Name);
  NonEmpty(j, "mac", i.MAC);
  NonEmptyList(j, "ipv4", i.IPv4);
  NonEmptyList(j, "ipv6", i.IPv6);
  return j;
}

Json ToJson(const Volume& v) {
  Json j = Json::object();
  Always(j, "mount", v.Mount);
  j["system"] = v.System;
  Optional(j, "encrypted", v.Encrypted);
  NonEmpty(j, "status", v.Status);
  Optional(j, "percent_encrypted", v.Percent);
  return j;
}

Json ToJson(const DiskEncryption& d) {
  Json j = Json::object();
  Always(j, "method", d.Method);
  Optional(j, "system_volume_encrypted", d.SystemVolumeEncrypted);
  NonEmptyList(j, "volumes", d.Volumes);
  return j;
}

Json ToJson(const FirewallProfile& p) {
  Json j = Json::object();
  Always(j, "name", p.Name);
  Optional(j, "enabled", p.Enabled);
  return j;
}

Json ToJson(const Firewall& f) {
  Json j = Json::object();
  Optional(j, "enabled", f.Enabled);
  NonEmptyList(j, "profiles", f.Profiles);
  Optional(j, "stealth_mode", f.StealthMode);
  Optional(j, "block_all_incoming", f.BlockAll);
  return j;
}

Json ToJson(const AntimalwareProduct& p) {
  Json j = Json::object();
  Always(j, "name", p.Name);
  Always(j, "source", p.Source);
  Optional(j, "enabled", p.Enabled);
  Optional(j, "real_time", p.RealTime);
  Optional(j, "up_to_date", p.UpToDate);
  NonEmpty(j, "mode", p.Mode);
  NonEmpty(j, "version", p.Version);
  NonEmpty(j, "signature_version", p.SignatureVersion);
  Optional(j, "signatures_updated", p.SignaturesUpdated);
  return j;
}

Json ToJson(const Antimalware& a) {
  Json j = Json::object();
  j["products"] = List(a.Products);
  return j;
}

Json ToJson(const Updates& u) {
  Json j = Json::object();
  Optional(j, "automatic_os_updates", u.AutomaticOSUpdates);
  Optional(j, "automatic_security_updates", u.AutomaticSecurityUpdates);
  NonEmpty(j, "automatic_source", u.AutomaticSource);
  Optional(j, "last_os_update", u.LastOSUpdate);
  NonEmpty(j, "last_os_update_name", u.LastOSUpdateName);
  Optional(j, "last_security_data_update", u.LastSecurityDataUpdate);
  Optional(j, "reboot_pending", u.RebootPending);
  return j;
}

Json ToJson(const ScreenLock& s) {
  Json j = Json::object();
  Optional(j, "enabled", s.Enabled);
  Optional(j, "timeout_seconds", s.TimeoutSeconds);
  NonEmpty(j, "source", s.Source);
  return j;
}

Json ToJson(const LocalAdmins& l) {
  Json j = Json::object();
  j["members"] = List(l.Members);
  return j;
}

Json ToJson(const Platform& p) {
  Json j = Json::object();
  Optional(j, "secure_boot", p.SecureBoot);
  Optional(j, "tpm_present", p.TPMPresent);
  Optional(j, "tpm_ready", p.TPMReady);
  Optional(j, "system_integrity_protection", p.SIP);
  Optional(j, "gatekeeper", p.Gatekeeper);
  return j;
}

Json ToJson(const Posture& p) {
  Json j = Json::object();
  Optional(j, "disk_encryption", p.DiskEncryption);
  Optional(j, "firewall", p.Firewall);
  Optional(j, "antimalware", p.Antimalware);
  Optional(j, "updates", p.Updates);
  Optional(j, "screen_lock", p.ScreenLock);
  Optional(j, "local_admins", p.LocalAdmins);
  Optional(j, "platform", p.Platform);
  return j;
}

Json ToJson(const Software& s) {
  Json j = Json::object();
  Always(j, "name", s.Name);
  NonEmpty(j, "version", s.Version);
  NonEmpty(j, "publisher", s.Publisher);
  NonEmpty(j, "bundle_id", s.BundleID);
  NonEmpty(j, "installed_on", s.InstalledOn);
  NonEmpty(j, "scope", s.Scope);
  return j;
}

Json ToJson(const Scanner& s) {
  Json j = Json::object();
  j["enabled"] = s.Enabled;
  Optional(j, "last_scan_at", s.LastScanAt);
  return j;
}

Json ToJson(const DeviceReport& r) {
  Json j = Json::object();
  Always(j, "schema", r.Schema);
  Always(j, "agent_version", r.AgentVersion);
  j["collected_at"] = FormatRFC3339(r.CollectedAt);
  j["duration_ms"] = r.DurationMS;
  j["device"] = ToJson(r.Device);
  j["network"] = List(r.Network);
  j["posture"] = ToJson(r.Posture);
  j["software"] = List(r.Software);
  j["problems"] = List(r.Problems);
  Optional(j, "scanner", r.Scanner);
  return j;
}

}  // namespace halvorix::report
