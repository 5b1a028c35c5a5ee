/*
 * Turns an HTTP answer into an APIError that can be shown and logged. apiError reads the JSON
 * error body if there is one, passes its texts through serviceText, then sets the redirect message
 * and the wait from parseRetryAfter. A body that cannot be used is not a failure: the status alone
 * still makes a valid error. MakeAPIError then wraps the result as an Error payload.
 */
#include "client/api_error.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/json.h"
#include "base/quote.h"

namespace halvorix::client {

std::string APIError::Text() const {
  if (!Message.empty()) return fmt::format("Halvorix refused ({} {}): {}", Status, Code, Message);
  return fmt::format("Halvorix answered HTTP {}", Status);
}

Error MakeAPIError(APIError api) {
  // The text must be built before api is moved into the payload.
  std::string text = api.Text();
  return Error::WithPayload(std::move(text), std::move(api));
}

std::chrono::seconds parseRetryAfter(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // from_chars takes no plus sign, so one is removed here; the digit test after it turns away "-5"
  // and "+-5".
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || value.front() < '0' || value.front() > '9') return std::chrono::seconds(0);
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // from_chars passes over all the digits even when the number is too large, so this test comes
  // first: it gives zero for a huge number with trailing text, and the cap for digits alone.
  if (end != value.data() + value.size()) return std::chrono::seconds(0);
  // Only digits were read: a number too large for 64 bits is simply a very long wait.
  if (ec == std::errc::result_out_of_range) return kRetryAfterMax;
  if (ec != std::errc() || seconds <= 0) return std::chrono::seconds(0);
  return std::min(std::chrono::seconds(seconds), kRetryAfterMax);
}

std::string serviceText(std::string_view text) {
  std::string out;
  std::string piece;
  for (std::size_t pos = 0; pos < text.size();) {
    piece.clear();
    const std::size_t used = AppendEscapedChar(piece, text, pos);
    // Measures the whole escaped piece, so neither a character nor its escape is split. The dots
    // come on top of the limit.
    if (out.size() + piece.size() > kServiceTextMax) {
      out += "...";
      break;
    }
    out += piece;
    pos += used;
  }
  return out;
}

APIError apiError(int status, std::string_view retryAfterHeader, std::string_view body) {
  APIError api;
  api.Status = status;

  if (auto parsed = ParseJson(body); parsed && (parsed->is_object() || parsed->is_null())) {
    std::string code, message;
    bool ok = true;
    bool errorBody = false;
    if (parsed->is_object() && parsed->contains("error") && !(*parsed)["error"].is_null()) {
      const JsonDoc& inner = (*parsed)["error"];
      ok = inner.is_object() && ReadString(inner, "code", code) && ReadString(inner, "message", message);
      // Stricter than ok: a missing field still lets the other one be used, but the body then does
      // not count as the service's own.
      errorBody = ok && inner.contains("code") && inner["code"].is_string() && inner.contains("message") &&
                  inner["message"].is_string();
    }
    if (ok) {
      api.Code = serviceText(code);
      api.Message = serviceText(message);
      api.FromService = errorBody;
    }
  }
  // Comes after the body is read so that it replaces any message found there; the code is kept.
  if (status >= 300 && status <= 399) api.Message = std::string(kRedirectMessage);
  api.RetryAfter = parseRetryAfter(retryAfterHeader);
  return api;
}

}  // namespace halvorix::client
