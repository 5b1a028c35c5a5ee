// The agent's client of the Halvorix service: authenticated JSON requests over HTTPS and the four
// operations of the agent API.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "client/api_error.h"
#include "client/records.h"
#include "client/server.h"
#include "client/transport.h"

namespace halvorix::client {

inline constexpr std::string_view kEnrolPath = "/api/v1/agents/enrol";
inline constexpr std::string_view kDefaultReportPath = "/api/v1/agents/report";
inline constexpr std::string_view kScannerPath = "/api/v1/agents/scanner";
inline constexpr std::string_view kDefaultScanPath = "/api/v1/agents/scan";
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// Settings for tests. Production passes none; nothing here is read from the environment.
struct Options {
  // PEM file of root certificates that server certificates are verified against instead of the
  // system's store (a test CA). Verification itself is never switched off.
  std::string CAFile;
  // The overall limit of one request.
  std::chrono::milliseconds Timeout{60'000};
};

// One per command run or loop pass. Holds no per-request state, so one Client may serve several
// threads at once; every request has its own connection.
class Client {
 public:
  // Decodes the expected answer's JSON into the caller's record; a failure means the answer was
  // not the JSON expected.
  using Decoder = std::function<Result<void>(const JsonDoc&)>;

  // The base address in canonical text form: "https://example.com" or "https://example.com/base".
  std::string Server() const { return base_.String(); }
  const std::string& UserAgent() const { return userAgent_; }

  // One request to the base path followed by path, with the bearer token, the body (none for
  // nullopt) and the status the answer must have. The expected answer's body is parsed as JSON
  // and handed to decode (may be empty to skip decoding); any other status is an APIError.
  Result<void> Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                  std::optional<std::string_view> body, int expectedStatus, const Decoder& decode) const;

  // POST /api/v1/agents/enrol with the enrolment token (201). The answer must carry a device
  // identity and a device token with the device-token prefix; its report path defaults to
  // /api/v1/agents/report and must pass checkPath.
  Result<Enrolled> Enrol(const Context& ctx, std::string_view enrolToken, const EnrolDevice& device) const;

  // POST of the device report (already built JSON, sent on one line) to the report path with the
  // device token (202). A path that fails checkPath is refused before anything is sent.
  Result<client::Accepted> Report(const Context& ctx, std::string_view reportPath, std::string_view deviceToken,
                                  const Json& report) const;

  // GET /api/v1/agents/scanner with the device token (200). The scan path defaults to
  // /api/v1/agents/scan and must pass checkPath.
  Result<client::ScannerConfig> ScannerConfig(const Context& ctx, std::string_view deviceToken) const;

  // POST of the scan result (already built JSON, sent on one line) to the scan path with the
  // device token (202). A path that fails checkPath is refused before anything is sent.
  Result<ScanAccepted> SendScan(const Context& ctx, std::string_view scanPath, std::string_view deviceToken,
                                const Json& scan) const;

 private:
  friend Result<Client> New(std::string_view server, std::string_view agentVersion, const Options& options);
  Result<void> post(const Context& ctx, std::string_view path, std::string_view token, std::string_view body,
                    int expectedStatus, const Decoder& decode) const;

  ServerAddress base_;
  std::string userAgent_;
  TransportOptions transport_;
};

// A client for the service at server (see ParseServer, whose failure is returned unchanged).
// The user agent is "halvorix-agent/<agentVersion> (<os>/<arch>)".
Result<Client> New(std::string_view server, std::string_view agentVersion, const Options& options = {});

}  // namespace halvorix::client
