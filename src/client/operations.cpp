// The four operations of the agent API.
#include <cstring>

#include "build_config.h"
#include "client/client.h"

namespace halvorix::client {

namespace {

// Decodes into out with the record's reader.
template <typename T, typename Reader>
Client::Decoder Into(T& out, Reader read) {
  // The decoder keeps a reference to out, so the caller's record has to outlive the request. When
  // the read fails, out keeps the value it had, because the move comes after the check.
  return [&out, read](const JsonDoc& value) -> Result<void> {
    auto record = read(value);
    if (!record) return Fail(record.error());
    out = std::move(*record);
    return {};
  };
}

}  // namespace

Result<Enrolled> Client::Enrol(const Context& ctx, std::string_view enrolToken, const EnrolDevice& device) const {
  Json request = Json::object();
  request["device"] = ToJson(device);
  Enrolled enrolled;
  if (auto r = post(ctx, kEnrolPath, enrolToken, EncodeCompact(request), 201, Into(enrolled, EnrolledFromJson)); !r) {
    return Fail(r.error());
  }
  const std::string_view prefix = build::kDeviceTokenPrefix;
  // The reader lets missing keys and null through as empty strings, so their presence is checked
  // here: {"device_id":"d"} decodes without error and is stopped by its empty token.
  if (enrolled.DeviceToken.size() < 5 || !enrolled.DeviceToken.starts_with(prefix) || enrolled.DeviceID.empty()) {
    return Fail(Error::New("Halvorix's enrolment answer is missing the device token"));
  }
  // The default must go in before checkPath, which refuses an empty path. A path from the service
  // is held to the same rule as one passed to Report.
  if (enrolled.ReportPath.empty()) enrolled.ReportPath = kDefaultReportPath;
  if (auto r = checkPath(enrolled.ReportPath); !r) return Fail(r.error());
  return enrolled;
}

Result<client::Accepted> Client::Report(const Context& ctx, std::string_view reportPath, std::string_view deviceToken,
                                        const Json& report) const {
  // Checked before the post, so a refused path sends neither the report nor the device token.
  if (auto r = checkPath(reportPath); !r) return Fail(r.error());
  client::Accepted accepted;
  if (auto r = post(ctx, reportPath, deviceToken, EncodeCompact(report), 202, Into(accepted, AcceptedFromJson)); !r) {
    return Fail(r.error());
  }
  return accepted;
}

Result<client::ScannerConfig> Client::ScannerConfig(const Context& ctx, std::string_view deviceToken) const {
  // Inside Client the plain name ScannerConfig finds this method, so the record type needs its
  // namespace.
  client::ScannerConfig config;
  if (auto r = Do(ctx, "GET", kScannerPath, deviceToken, std::nullopt, 200, Into(config, ScannerConfigFromJson)); !r) {
    return Fail(r.error());
  }
  if (config.ScanPath.empty()) config.ScanPath = kDefaultScanPath;
  if (auto r = checkPath(config.ScanPath); !r) return Fail(r.error());
  return config;
}

Result<ScanAccepted> Client::SendScan(const Context& ctx, std::string_view scanPath, std::string_view deviceToken,
                                      const Json& scan) const {
  // Uses the same check as Report, so a refused scan path is also called a "report path" in the
  // error.
  if (auto r = checkPath(scanPath); !r) return Fail(r.error());
  ScanAccepted accepted;
  if (auto r = post(ctx, scanPath, deviceToken, EncodeCompact(scan), 202, Into(accepted, ScanAcceptedFromJson)); !r) {
    return Fail(r.error());
  }
  return accepted;
}

}  // namespace halvorix::client
