#include "base/quote.h"

#include <fmt/format.h>
#include <utf8proc.h>

namespace halvorix {

Utf8Char DecodeUtf8(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  utf8proc_int32_t rune = 0;
  const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &rune);
  if (length <= 0 || rune < 0) return {0xFFFD, 1, false};
  return {static_cast<char32_t>(rune), static_cast<std::size_t>(length), true};
}

namespace {

// Characters that print as themselves: letters, marks, numbers, punctuation, symbols and the ASCII
// space. Controls, format characters (which can hide text), other spaces and separators,
// surrogates, private use and unassigned code points are escaped.
bool Printable(char32_t r) {
  if (r == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::size_t AppendEscapedChar(std::string& out, std::string_view text, std::size_t pos) {
  const Utf8Char c = DecodeUtf8(text, pos);
  if (!c.valid) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
    return 1;
  }
  switch (c.rune) {
    case '\a': out += "\\a"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\v': out += "\\v"; break;
    default:
      if (Printable(c.rune)) {
        out.append(text.substr(pos, c.length));
      } else if (c.rune < 0x80) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned>(c.rune));
      } else if (c.rune < 0x10000) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c.rune));
      } else {
        out += fmt::format("\\U{:08x}", static_cast<unsigned>(c.rune));
      }
  }
  return c.length;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '"' || text[i] == '\\') {
      out += '\\';
      out += text[i++];
    } else {
      i += AppendEscapedChar(out, text, i);
    }
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) i += AppendEscapedChar(out, text, i);
  return out;
}

}  // namespace halvorix
