// Text quoted in double quotes with backslash escapes, as messages show names and inputs.
#pragma once

#include <string>
#include <string_view>

namespace halvorix {

// "a\"b" for a"b; control characters, invisible spaces and invalid UTF-8 bytes escaped
// (\n, \t, \x00, \u00a0, \xff); printable characters kept as they are.
std::string Quote(std::string_view text);

// Decodes one UTF-8 character at text[pos]: its code point and length, or U+FFFD and length 1 for
// an invalid byte.
struct Utf8Char {
  char32_t rune;  // U+FFFD when the byte is invalid
  std::size_t length;
  bool valid;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t pos);

}  // namespace halvorix
