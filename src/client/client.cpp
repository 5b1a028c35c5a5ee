#include "client/client.h"

#include <algorithm>

#include <fmt/format.h>

#include "build_config.h"

namespace halvorix::client {

namespace {

// Header values must not carry control characters (other than tab): they would end the header
// and let the rest of the value pose as headers of its own.
bool ValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// The host as an address literal or name: without the brackets of an IPv6 literal and its zone.
std::string_view BareHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    host = host.substr(0, host.find('%'));
  }
  return host;
}

}  // namespace

Result<Client> New(std::string_view server, std::string_view agentVersion, const Options& options) {
  auto base = ParseServer(server);
  if (!base) return Fail(base.error());
  ensureCurl();
  Client client;
  client.base_ = std::move(*base);
  client.userAgent_ = fmt::format("halvorix-agent/{} ({}/{})", agentVersion, build::kOS, build::kArch);
  client.transport_.Timeout = options.Timeout > std::chrono::milliseconds(0) ? options.Timeout : Options{}.Timeout;
  client.transport_.CAFile = options.CAFile;
  client.transport_.MaxBody = kMaxAnswerBytes;
  // Proxies from the environment serve the outside world; a service on this machine is reached
  // directly, so a plain-http request and its token never pass through a proxy.
  client.transport_.Direct = isLoopback(BareHost(client.base_.Host));
  return client;
}

Result<void> Client::Do(const Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                        std::optional<std::string_view> body, int expectedStatus, const Decoder& decode) const {
  const std::string where = base_.HostPort();
  if (!ValidHeaderValue(token)) {
    // The token itself never goes into an error text.
    return Fail(errors::Errorf("could not reach Halvorix at {}: invalid header field value for \"Authorization\"", where));
  }

  HttpRequest request;
  request.Method = std::string(method);
  // The path always begins after a "/" of its own, so nothing in it can pose as user
  // information or a port ("@other.example/...") and send the request elsewhere.
  std::string fullPath = base_.Path + escapePath(path);
  if (!fullPath.starts_with('/')) fullPath.insert(0, "/");
  request.URL = base_.Scheme + "://" + where + fullPath;
  request.Body = body;
  request.UserAgent = userAgent_;
  request.Headers.push_back(fmt::format("Authorization: Bearer {}", token));
  // An empty "Name:" line stops libcurl from adding its own default for that header.
  request.Headers.push_back(body ? "Content-Type: application/json" : "Content-Type:");
  request.Headers.push_back("Accept: application/json");
  request.Headers.push_back("Expect:");

  auto answer = Perform(ctx, request, transport_);
  if (!answer) {
    const Error& cause = answer.error().cause;
    if (answer.error().stage == TransportFailure::Stage::Read) {
      return Fail(errors::Wrapf(cause, "reading Halvorix's answer: {}", cause));
    }
    return Fail(errors::Wrapf(cause, "could not reach Halvorix at {}: {}", where, cause));
  }

  if (answer->Status != expectedStatus) return Fail(MakeAPIError(apiError(answer->Status, answer->RetryAfter, answer->Body)));

  auto json = ParseJson(answer->Body);
  if (!json) return Fail(errors::Wrapf(json.error(), "Halvorix's answer was not the JSON expected: {}", json.error()));
  if (decode) {
    if (auto decoded = decode(*json); !decoded) {
      return Fail(errors::Wrapf(decoded.error(), "Halvorix's answer was not the JSON expected: {}", decoded.error()));
    }
  }
  return {};
}

Result<void> Client::post(const Context& ctx, std::string_view path, std::string_view token, std::string_view body,
                          int expectedStatus, const Decoder& decode) const {
  return Do(ctx, "POST", path, token, body, expectedStatus, decode);
}

}  // namespace halvorix::client
