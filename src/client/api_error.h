// The error for a service answer whose HTTP status is not the one the request expected.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace halvorix::client {

struct APIError {
  int Status = 0;
  std::string Code;     // the service's error code; empty when the body had none
  std::string Message;  // the service's message, or the fixed redirect message
  std::chrono::seconds RetryAfter{0};

  // "Halvorix refused (%d %s): %s" with a message, else "Halvorix answered HTTP %d".
  std::string Text() const;
  // The service no longer accepts the device token (HTTP 401).
  bool NeedsEnrolment() const { return Status == 401; }
};

// An Error carrying the APIError as its payload, with its text.
Error MakeAPIError(APIError api);

}  // namespace halvorix::client
