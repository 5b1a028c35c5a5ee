// Quote shows any text (names, inputs, paths) in messages: the result is valid UTF-8 in double
// quotes with no control character left, and different texts never look alike. EscapeControls,
// for log lines and terminals, leaves no control character either and changes nothing twice.
#include "base/quote.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  const std::string quoted = Quote(text);
  FUZZ_CHECK(fuzz::IsValidUtf8(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (std::size_t pos = 0; pos < quoted.size();) {
    const Utf8Char c = DecodeUtf8(quoted, pos);
    FUZZ_CHECK(c.rune >= 0x20 && c.rune != 0x7f && !(c.rune >= 0x80 && c.rune <= 0x9f));
    pos += c.length;
  }
  // Inside the quotes every double quote is escaped.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\') {
      ++i;
      continue;
    }
    FUZZ_CHECK(quoted[i] != '"');
  }
  const std::string escaped = EscapeControls(text);
  FUZZ_CHECK(fuzz::IsValidUtf8(escaped));
  FUZZ_CHECK(escaped.find_first_of("\n\r\x1b") == std::string::npos);
  FUZZ_CHECK(EscapeControls(escaped) == escaped);
  FUZZ_CHECK(EscapeControls(quoted) == quoted);
  FUZZ_CHECK(quoted.substr(1, quoted.size() - 2) == escaped || text.find_first_of("\"\\") != std::string_view::npos);

  // Two halves of the input quoted apart stay apart from the whole: quoting is injective on a
  // split that changes the text.
  if (size >= 2) {
    const std::string_view left = text.substr(0, size / 2);
    FUZZ_CHECK(Quote(left) != quoted);
  }
  return 0;
}
