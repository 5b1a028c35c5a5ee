#include "scan/result.h"

namespace halvorix::scan {

namespace {

void PutIfSet(Json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Whole milliseconds, cut rather than rounded.
std::string ScanTime(halvorix::Time t) { return FormatRFC3339(TruncateToMilliseconds(t)); }

template <typename T>
Json List(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(ToJson(item));
  return out;
}

}  // namespace

Json ToJson(const Scanner& s) {
  Json out = Json::object();
  out["hostname"] = s.Hostname;
  if (!s.IPv4.empty()) out["ipv4"] = s.IPv4;
  return out;
}

Json ToJson(const SubnetResult& s) {
  Json out = Json::object();
  out["cidr"] = s.CIDR;
  PutIfSet(out, "label", s.Label);
  out["addresses"] = s.Addresses;
  out["found"] = s.Found;
  out["local"] = s.Local;
  return out;
}

Json ToJson(const Device& d) {
  Json out = Json::object();
  out["ip"] = d.IP;
  out["subnet"] = d.Subnet;
  PutIfSet(out, "mac", d.MAC);
  PutIfSet(out, "dns_name", d.DNSName);
  PutIfSet(out, "netbios_name", d.NetBIOSName);
  PutIfSet(out, "netbios_domain", d.NetBIOSDomain);
  PutIfSet(out, "mdns_name", d.MDNSName);
  out["open_ports"] = Json::array();
  for (int p : d.OpenPorts) out["open_ports"].push_back(p);
  out["seen_by"] = Json::array();
  for (const auto& w : d.SeenBy) out["seen_by"].push_back(w);
  if (d.Self) out["self"] = true;
  return out;
}

Json ToJson(const Result& r) {
  Json out = Json::object();
  out["schema"] = r.Schema;
  out["agent_version"] = r.AgentVersion;
  out["trigger"] = r.Trigger;
  out["started_at"] = ScanTime(r.StartedAt);
  out["finished_at"] = ScanTime(r.FinishedAt);
  out["scanner"] = ToJson(r.Scanner);
  out["subnets"] = List(r.Subnets);
  out["devices"] = List(r.Devices);
  out["problems"] = Json::array();
  for (const auto& p : r.Problems) out["problems"].push_back(report::ToJson(p));
  return out;
}

}  // namespace halvorix::scan
