#include "client/api_error.h"

#include <fmt/format.h>

namespace halvorix::client {

std::string APIError::Text() const {
  if (!Message.empty()) return fmt::format("Halvorix refused ({} {}): {}", Status, Code, Message);
  return fmt::format("Halvorix answered HTTP {}", Status);
}

Error MakeAPIError(APIError api) {
  std::string text = api.Text();
  return Error::WithPayload(std::move(text), std::move(api));
}

}  // namespace halvorix::client
