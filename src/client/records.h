// The records that the agent API sends and answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/times.h"
#include "scan/subnet.h"

namespace halvorix::client {

// The machine as the service should know it; the enrolment request's "device".
struct EnrolDevice {
  std::string Hostname;
  std::string OSFamily;
  std::string OSName;        // the rest are left out of the JSON when empty
  std::string OSVersion;
  std::string Model;
  std::string SerialNumber;
  std::string AgentVersion;
};

struct Workspace {
  std::int64_t ID = 0;
  std::string Name;
};

// The answer to an enrolment (HTTP 201).
struct Enrolled {
  std::string DeviceID;
  std::string DeviceToken;
  client::Workspace Workspace;
  std::string ReportPath;  // "/api/v1/agents/report" when the service gave none
  std::int64_t ReportEverySeconds = 0;
};

// The answer to a delivered report (HTTP 202). Only NextReportInSeconds is acted on.
struct Accepted {
  bool Accepted = false;
  std::string DeviceID;
  std::int64_t NextReportInSeconds = 0;  // above 0: the new report interval
};

// The scanner settings chosen on the service (HTTP 200).
struct ScannerConfig {
  bool Enabled = false;
  std::vector<scan::Subnet> Subnets;
  std::int64_t EveryHours = 0;
  std::optional<ParsedTime> ScanRequestedAt;  // as received; absent when no scan was asked for
  std::string ScanPath;                 // "/api/v1/agents/scan" when the service gave none
};

// The answer to a delivered scan (HTTP 202).
struct ScanAccepted {
  bool Accepted = false;
  std::int64_t ScanID = 0;
  std::int64_t Devices = 0;
  std::int64_t Missing = 0;  // "computers_without_agent"
};

Json ToJson(const EnrolDevice& device);

// Lenient readers: unknown keys are ignored, missing keys and null leave zero values, a value of
// the wrong type fails.
Result<Enrolled> EnrolledFromJson(const JsonDoc& value);
Result<client::Accepted> AcceptedFromJson(const JsonDoc& value);
Result<client::ScannerConfig> ScannerConfigFromJson(const JsonDoc& value);
Result<ScanAccepted> ScanAcceptedFromJson(const JsonDoc& value);

}  // namespace halvorix::client
