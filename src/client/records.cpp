/*
 * Turns the enrolment device into JSON and the service's answers into records. The readers share
 * one pattern: they start from a zero record, run a chain of field reads that stops at the first
 * failure, then handle nested values by hand. They check only shape and type; defaults and
 * required fields are left to the client's operations, so a successful read does not mean that a
 * field was present.
 */
#include "client/records.h"

namespace halvorix::client {

namespace {

// A null answer reads as the record with every field at its zero value, as a file holding null does.
Result<void> RequireObject(const JsonDoc& value) {
  // Null has to pass here for the zero record to come out; lists, strings, numbers and booleans
  // stop with their type named.
  if (!value.is_object() && !value.is_null()) return Fail(errors::Errorf("json: the answer is {}, not an object", value.type_name()));
  return {};
}

// The first failed read of a chain, or success.
template <typename... Reads>
Result<void> All(Reads&&... reads) {
  // A default Result<void> is a success. The comma fold runs the reads from left to right, and
  // once out holds an error the remaining ones are skipped, so the order of the arguments matters.
  Result<void> out;
  ((out ? (void)(out = reads()) : (void)0), ...);
  return out;
}

}  // namespace

// The host name and system family are written even when empty, so the service always finds these
// two keys.
Json ToJson(const EnrolDevice& device) {
  Json out = Json::object();
  out["hostname"] = device.Hostname;
  out["os_family"] = device.OSFamily;
  const auto optional = [&out](const char* key, const std::string& value) {
    if (!value.empty()) out[key] = value;
  };
  optional("os_name", device.OSName);
  optional("os_version", device.OSVersion);
  optional("model", device.Model);
  optional("serial_number", device.SerialNumber);
  optional("agent_version", device.AgentVersion);
  return out;
}

Result<Enrolled> EnrolledFromJson(const JsonDoc& value) {
  Enrolled out;
  // RequireObject must come first: the field reads after it then see only an object or null. With
  // {"device_token":5} the chain ends at the token and the report path is never read.
  auto ok = All([&] { return RequireObject(value); },
                [&] { return ReadString(value, "device_id", out.DeviceID); },
                [&] { return ReadString(value, "device_token", out.DeviceToken); },
                [&] { return ReadString(value, "report_path", out.ReportPath); },
                [&] { return ReadInt(value, "report_every_seconds", out.ReportEverySeconds); });
  if (!ok) return Fail(ok.error());
  // Absent and null both leave the zero workspace. Any other type than an object is an error, and
  // unknown keys inside the object are ignored.
  if (auto it = value.find("workspace"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return Fail(errors::Errorf("json: workspace is {}, not an object", it->type_name()));
    auto read = All([&] { return ReadInt(*it, "id", out.Workspace.ID); },
                    [&] { return ReadString(*it, "name", out.Workspace.Name); });
    if (!read) return Fail(read.error());
  }
  return out;
}

Result<client::Accepted> AcceptedFromJson(const JsonDoc& value) {
  client::Accepted out;
  auto ok = All([&] { return RequireObject(value); },
                [&] { return ReadBool(value, "accepted", out.Accepted); },
                [&] { return ReadString(value, "device_id", out.DeviceID); },
                [&] { return ReadInt(value, "next_report_in_seconds", out.NextReportInSeconds); });
  if (!ok) return Fail(ok.error());
  return out;
}

Result<client::ScannerConfig> ScannerConfigFromJson(const JsonDoc& value) {
  client::ScannerConfig out;
  // The time stays an optional, so "no scan asked for" remains distinct from any real time.
  auto ok = All([&] { return RequireObject(value); },
                [&] { return ReadBool(value, "enabled", out.Enabled); },
                [&] { return ReadInt(value, "every_hours", out.EveryHours); },
                [&] { return ReadTime(value, "scan_requested_at", out.ScanRequestedAt); },
                [&] { return ReadString(value, "scan_path", out.ScanPath); });
  if (!ok) return Fail(ok.error());
  if (auto it = value.find("subnets"); it != value.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(errors::Errorf("json: subnets is {}, not a list", it->type_name()));
    // One bad element fails the whole configuration rather than being dropped, so a caller never
    // works with part of the list. Good ones keep the order of the answer.
    for (const JsonDoc& element : *it) {
      auto subnet = scan::SubnetFromJson(element);
      if (!subnet) return Fail(subnet.error());
      out.Subnets.push_back(std::move(*subnet));
    }
  }
  return out;
}

Result<ScanAccepted> ScanAcceptedFromJson(const JsonDoc& value) {
  ScanAccepted out;
  auto ok = All([&] { return RequireObject(value); },
                [&] { return ReadBool(value, "accepted", out.Accepted); },
                [&] { return ReadInt(value, "scan_id", out.ScanID); },
                [&] { return ReadInt(value, "devices", out.Devices); },
                [&] { return ReadInt(value, "computers_without_agent", out.Missing); });
  if (!ok) return Fail(ok.error());
  return out;
}

}  // namespace halvorix::client
