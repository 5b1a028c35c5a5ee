// The error for a service answer whose HTTP status is not the one the request expected.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::client {

struct APIError {
  int Status = 0;
  std::string Code;     // the service's error code; empty when the body had none
  std::string Message;  // the service's message, or the fixed redirect message
  std::chrono::seconds RetryAfter{0};
  // The body was the service's own error body ({"error":{"code","message"}}), so the answer came
  // from the service itself and not from a proxy or portal on the way.
  bool FromService = false;

  // "Halvorix refused (%d %s): %s" with a message, else "Halvorix answered HTTP %d".
  std::string Text() const;
  // The service no longer accepts the device token (HTTP 401).
  bool NeedsEnrolment() const { return Status == 401; }
};

// An Error carrying the APIError as its payload, with its text.
Error MakeAPIError(APIError api);

// The message for any 3xx answer.
inline constexpr std::string_view kRedirectMessage =
    "Halvorix answered with a redirect, which the agent does not follow. Check the server address.";

// The APIError for an answer: its status, the service's error body {"error":{"code","message"}}
// when the body is one, the redirect message for 3xx, and the Retry-After header's value.
APIError apiError(int status, std::string_view retryAfterHeader, std::string_view body);

// The longest wait the service can ask for.
inline constexpr std::chrono::seconds kRetryAfterMax{24 * 60 * 60};

// A Retry-After value as whole seconds: a positive decimal number, capped at kRetryAfterMax; zero
// for anything else (a date, a fraction, zero, a negative number, garbage).
std::chrono::seconds parseRetryAfter(std::string_view value);

// How many bytes of a service text (an error code or message) are kept.
inline constexpr std::size_t kServiceTextMax = 4096;

// A text from the service made safe to show, log and store: control and invisible characters
// escaped as EscapeControls escapes them (\n, \r, \t, \a, \xHH, \uHHHH; base/quote.h), and
// anything beyond kServiceTextMax bytes cut at a character boundary with "..." appended.
std::string serviceText(std::string_view text);

}  // namespace halvorix::client
