// One HTTP exchange over libcurl, bounded in time and size and ended by the caller's context.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace halvorix::client {

struct TransportOptions {
  std::chrono::milliseconds Timeout{60'000};  // connecting, sending and reading the whole answer
  std::size_t MaxBody = 1 << 20;              // the answer body is cut here
  std::string CAFile;                         // PEM roots to verify against instead of the system's
  bool Direct = false;                        // never through a proxy (a loopback service)
};

struct HttpRequest {
  std::string Method;                // "GET", "POST", ...
  std::string URL;                   // already escaped
  std::vector<std::string> Headers;  // "Name: value"
  std::optional<std::string_view> Body;
  std::string UserAgent;
};

struct HttpAnswer {
  int Status = 0;
  std::string RetryAfter;  // the first Retry-After header of the final answer; empty when none
  std::string Body;        // at most MaxBody bytes
};

// Where an exchange failed: before an answer's headers were complete (no answer at all), or
// while its body was being read.
struct TransportFailure {
  enum class Stage { Send, Read } stage = Stage::Send;
  Error cause;
};

// Sends the request and reads the answer. TLS 1.2 or newer with verified certificates, only
// http and https, redirects handed back instead of followed, proxies from the environment.
std::expected<HttpAnswer, TransportFailure> Perform(const Context& ctx, const HttpRequest& request,
                                                    const TransportOptions& options);

// libcurl's process-wide set-up, done once whichever thread asks first.
void ensureCurl();

}  // namespace halvorix::client
