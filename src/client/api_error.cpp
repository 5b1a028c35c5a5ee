#include "client/api_error.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"

namespace halvorix::client {

std::string APIError::Text() const {
  if (!Message.empty()) return fmt::format("Halvorix refused ({} {}): {}", Status, Code, Message);
  return fmt::format("Halvorix answered HTTP {}", Status);
}

Error MakeAPIError(APIError api) {
  std::string text = api.Text();
  return Error::WithPayload(std::move(text), std::move(api));
}

std::chrono::seconds parseRetryAfter(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::chrono::seconds(0);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (ec != std::errc() || end != value.data() + value.size() || seconds <= 0) return std::chrono::seconds(0);
  // Callers add the wait to clocks that count nanoseconds; a wait they cannot hold is unusable.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds > kMaxSeconds) return std::chrono::seconds(0);
  return std::chrono::seconds(seconds);
}

APIError apiError(int status, std::string_view retryAfterHeader, std::string_view body) {
  APIError api;
  api.Status = status;

  if (auto parsed = ParseJson(body); parsed && (parsed->is_object() || parsed->is_null())) {
    std::string code, message;
    bool ok = true;
    if (parsed->is_object() && parsed->contains("error") && !(*parsed)["error"].is_null()) {
      const Json& inner = (*parsed)["error"];
      ok = inner.is_object() && ReadString(inner, "code", code) && ReadString(inner, "message", message);
    }
    if (ok) {
      api.Code = std::move(code);
      api.Message = std::move(message);
    }
  }
  if (status >= 300 && status <= 399) api.Message = std::string(kRedirectMessage);
  api.RetryAfter = parseRetryAfter(retryAfterHeader);
  return api;
}

}  // namespace halvorix::client
