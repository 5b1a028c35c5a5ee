// parsePromptAnswer reads what someone typed or pasted at the token prompt. Whatever the bytes,
// an answer that holds the enrolment-token prefix is the token itself or a path that no message
// may repeat: a token pasted with other text never reaches a terminal or a log.
#include <optional>
#include <string>

#include "agent/token_input.h"
#include "base/strings.h"
#include "build_config.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer = fuzz::AsText(data, size);
  agent::Env env;
  env.getenv = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME") return std::string("/Users/ana");
    return std::nullopt;
  };
  env.lookupUser = [](const std::string&) -> std::optional<agent::UserEntry> { return std::nullopt; };
  const std::string_view prefix = build::kEnrolTokenPrefix;
  const agent::PromptAnswer parsed = agent::parsePromptAnswer(answer, env);
  using Kind = agent::PromptAnswer::Kind;
  switch (parsed.kind) {
    case Kind::kEmpty:
      FUZZ_CHECK(TrimSpace(answer).empty());
      break;
    case Kind::kToken:
      FUZZ_CHECK(parsed.text.starts_with(prefix));
      FUZZ_CHECK(answer.find(parsed.text) != std::string_view::npos);
      break;
    case Kind::kPath:
      FUZZ_CHECK(answer.find(prefix) == std::string_view::npos);
      FUZZ_CHECK(parsed.text.find(prefix) == std::string::npos);
      break;
    case Kind::kPathNotShown:
      FUZZ_CHECK(answer.find(prefix) != std::string_view::npos || parsed.text.find(prefix) != std::string::npos);
      break;
  }
  return 0;
}
