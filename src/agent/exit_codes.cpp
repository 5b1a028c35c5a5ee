#include "agent/commands.h"
#include "client/api_error.h"

namespace halvorix::agent {

int exitCodeFor(const Error& err) {
  const auto* api = errors::As<client::APIError>(err);
  if (!api) return kExitTemporary;
  if (api->Status == 401) return kExitCredentials;
  if (api->Status == 429 || api->Status >= 500) return kExitTemporary;
  return kExitFailed;
}

}  // namespace halvorix::agent
