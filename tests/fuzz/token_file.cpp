// tokenIn reads a token file that someone handed over. Whatever the bytes, what it finds is one
// whole line of the content, trimmed: the enrolment-token prefix, at most 100 bytes, with no
// blank or control character, and a token the other token checks accept as well.
#include "agent/token_input.h"
#include "build_config.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content = fuzz::AsText(data, size);
  const std::optional<std::string> token = agent::tokenIn(content);
  if (!token) return 0;
  FUZZ_CHECK(token->starts_with(build::kEnrolTokenPrefix));
  FUZZ_CHECK(token->size() <= 100);
  for (const unsigned char c : *token) FUZZ_CHECK(c > 0x20 && c != 0x7f);
  FUZZ_CHECK(content.find(*token) != std::string_view::npos);
  FUZZ_CHECK(agent::tokenIn(*token) == token);
  FUZZ_CHECK(agent::checkTokenCharacters(*token).has_value());
  return 0;
}
