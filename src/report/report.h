// The device report: what the agent knows about this machine, in the form the service reads.
//
// Unknown is absent: every optional value is left out of the JSON until a probe established it,
// and a present false means established to be off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/times.h"

namespace halvorix::report {

inline constexpr const char* kSchema = "halvorix.agent.device-report/v1";

// The instant in UTC; the zero time gives no value.
std::optional<halvorix::Time> Time(halvorix::Time t);

struct Problem {
  std::string Area;
  std::string Message;
};

struct Device {
  std::string Hostname;
  std::string OSFamily;
  std::string OSName;
  std::string OSVersion;
  std::string OSBuild;
  std::string OSRelease;
  std::string Arch;
  std::string Manufacturer;
  std::string Model;
  std::string SerialNumber;
  std::optional<halvorix::Time> BootTime;
  std::string ConsoleUser;
  std::string Domain;
  std::optional<bool> DomainJoined;
  std::optional<bool> IsServer;
};

struct Interface {
  std::string Name;
  std::string MAC;
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
};

struct Volume {
  std::string Mount;
  bool System = false;
  std::optional<bool> Encrypted;
  std::string Status;
  std::optional<std::int64_t> Percent;
};

struct DiskEncryption {
  std::string Method;
  std::optional<bool> SystemVolumeEncrypted;
  std::vector<Volume> Volumes;
};

struct FirewallProfile {
  std::string Name;
  std::optional<bool> Enabled;
};

struct Firewall {
  std::optional<bool> Enabled;
  std::vector<FirewallProfile> Profiles;
  std::optional<bool> StealthMode;
  std::optional<bool> BlockAll;
};

struct AntimalwareProduct {
  std::string Name;
  std::string Source;
  std::optional<bool> Enabled;
  std::optional<bool> RealTime;
  std::optional<bool> UpToDate;
  std::string Mode;
  std::string Version;
  std::string SignatureVersion;
  std::optional<halvorix::Time> SignaturesUpdated;
};

struct Antimalware {
  std::vector<AntimalwareProduct> Products;
};

struct Updates {
  std::optional<bool> AutomaticOSUpdates;
  std::optional<bool> AutomaticSecurityUpdates;
  std::string AutomaticSource;
  std::optional<halvorix::Time> LastOSUpdate;
  std::string LastOSUpdateName;
  std::optional<halvorix::Time> LastSecurityDataUpdate;
  std::optional<bool> RebootPending;
};

struct ScreenLock {
  std::optional<bool> Enabled;
  std::optional<std::int64_t> TimeoutSeconds;
  std::string Source;
};

struct LocalAdmins {
  std::vector<std::string> Members;
};

struct Platform {
  std::optional<bool> SecureBoot;
  std::optional<bool> TPMPresent;
  std::optional<bool> TPMReady;
  std::optional<bool> SIP;
  std::optional<bool> Gatekeeper;
};

struct Posture {
  std::optional<report::DiskEncryption> DiskEncryption;
  std::optional<report::Firewall> Firewall;
  std::optional<report::Antimalware> Antimalware;
  std::optional<report::Updates> Updates;
  std::optional<report::ScreenLock> ScreenLock;
  std::optional<report::LocalAdmins> LocalAdmins;
  std::optional<report::Platform> Platform;
};

struct Software {
  std::string Name;
  std::string Version;
  std::string Publisher;
  std::string BundleID;
  std::string InstalledOn;
  std::string Scope;
};

// The report's scanner block: whether this machine is the workspace's network scanner.
struct Scanner {
  bool Enabled = false;
  std::optional<halvorix::Time> LastScanAt;
};

struct DeviceReport {
  std::string Schema;
  std::string AgentVersion;
  halvorix::Time CollectedAt{};
  std::int64_t DurationMS = 0;
  report::Device Device;
  std::vector<Interface> Network;
  report::Posture Posture;
  std::vector<report::Software> Software;
  std::vector<Problem> Problems;
  std::optional<report::Scanner> Scanner;
};

// JSON forms, keys in field order, with the omission rules of each record.
Json ToJson(const Problem& p);
Json ToJson(const Device& d);
Json ToJson(const Interface& i);
Json ToJson(const Volume& v);
Json ToJson(const DiskEncryption& d);
Json ToJson(const FirewallProfile& p);
Json ToJson(const Firewall& f);
Json ToJson(const AntimalwareProduct& p);
Json ToJson(const Antimalware& a);
Json ToJson(const Updates& u);
Json ToJson(const ScreenLock& s);
Json ToJson(const LocalAdmins& l);
Json ToJson(const Platform& p);
Json ToJson(const Posture& p);
Json ToJson(const Software& s);
Json ToJson(const Scanner& s);
Json ToJson(const DeviceReport& r);

}  // namespace halvorix::report
