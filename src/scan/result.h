// The outcome of one network scan and its JSON form, which the service reads.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "base/times.h"
#include "report/report.h"

namespace halvorix::scan {

inline constexpr const char* kScanSchema = "halvorix.agent.network-scan/v1";

// The scanning machine.
struct Scanner {
  std::string Hostname;
  std::vector<std::string> IPv4;  // sorted as text; left out when empty
};

struct SubnetResult {
  std::string CIDR;  // the normalised prefix
  std::string Label;
  std::int64_t Addresses = 0;
  std::int64_t Found = 0;
  bool Local = false;
};

struct Device {
  std::string IP;
  std::string Subnet;
  std::string MAC;
  std::string DNSName;
  std::string NetBIOSName;
  std::string NetBIOSDomain;
  std::string MDNSName;
  std::vector<int> OpenPorts;
  std::vector<std::string> SeenBy;
  bool Self = false;
};

struct Result {
  std::string Schema = kScanSchema;
  std::string AgentVersion;
  std::string Trigger;
  halvorix::Time StartedAt{};
  halvorix::Time FinishedAt{};
  scan::Scanner Scanner;
  std::vector<SubnetResult> Subnets;
  std::vector<Device> Devices;
  std::vector<report::Problem> Problems;
};

Json ToJson(const Scanner& s);
Json ToJson(const SubnetResult& s);
Json ToJson(const Device& d);
Json ToJson(const Result& r);

}  // namespace halvorix::scan
