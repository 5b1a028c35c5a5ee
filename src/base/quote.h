// Text quoted in double quotes with backslash escapes, as messages show names and inputs.
#pragma once

#include <string>
#include <string_view>

namespace halvorix {

// "a\"b" for a"b; control characters, invisible spaces and invalid UTF-8 bytes escaped
// (\n, \t, \x00, \u00a0, \xff); printable characters kept as they are.
std::string Quote(std::string_view text);

// Text as it may stand inside one line of a log or a terminal: escaped as Quote escapes it
// (\n, \t, \x1b, \u202e, \xff), without the surrounding quotes and with quotes and backslashes
// kept as they are. What Quote or EscapeControls gave comes back unchanged, so a text escaped
// before (an error quoting a name) is not escaped twice.
std::string EscapeControls(std::string_view text);

// Appends the character at text[pos] to out as EscapeControls shows it; returns how many bytes
// of text it took (for callers that cut an escaped text at a character's end).
std::size_t AppendEscapedChar(std::string& out, std::string_view text, std::size_t pos);

// Decodes one UTF-8 character at text[pos]: its code point and length, or U+FFFD and length 1 for
// an invalid byte.
struct Utf8Char {
  char32_t rune;  // U+FFFD when the byte is invalid
  std::size_t length;
  bool valid;
};
Utf8Char DecodeUtf8(std::string_view text, std::size_t pos);

}  // namespace halvorix
