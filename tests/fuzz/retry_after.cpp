// The Retry-After header: any value gives a wait between zero and the cap, and the error built
// from an answer carries the same wait.
#include "client/api_error.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::chrono::seconds wait = client::parseRetryAfter(text);
  FUZZ_CHECK(wait >= std::chrono::seconds(0) && wait <= client::kRetryAfterMax);
  FUZZ_CHECK(client::apiError(429, text, "").RetryAfter == wait);
  // A wait the service asked for can be added to the clock without overflowing.
  const Time now = Now();
  FUZZ_CHECK(now + wait >= now);
  return 0;
}
