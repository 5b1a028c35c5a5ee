#include "base/strings.h"

#include <utf8proc.h>

#include "base/quote.h"

namespace halvorix {

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// White space beyond ASCII: NEL and every space separator, line separator and paragraph separator
// (no-break space, em space, ideographic space and the like).
bool IsUnicodeSpace(char32_t r) {
  if (r == 0x85) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

// Length of a non-ASCII white space character starting at pos, or 0.
std::size_t UnicodeSpaceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x80) return 0;
  const Utf8Char c = DecodeUtf8(text, pos);
  return c.valid && IsUnicodeSpace(c.rune) ? c.length : 0;
}

// Length of a non-ASCII white space character that ends text, or 0.
std::size_t UnicodeSpaceBefore(std::string_view text) {
  for (std::size_t length = 2; length <= 4 && length <= text.size(); ++length) {
    if (UnicodeSpaceAt(text, text.size() - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  for (;;) {
    if (!text.empty() && IsAsciiSpace(text.front())) {
      text.remove_prefix(1);
    } else if (std::size_t n = UnicodeSpaceAt(text, 0)) {
      text.remove_prefix(n);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && IsAsciiSpace(text.back())) {
      text.remove_suffix(1);
    } else if (std::size_t n = UnicodeSpaceBefore(text)) {
      text.remove_suffix(n);
    } else {
      break;
    }
  }
  return text;
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = DecodeUtf8(text, i);
    if (c.valid) {
      utf8proc_uint8_t buf[4];
      const auto lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(c.rune));
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(utf8proc_encode_char(lower, buf)));
    } else {
      out += text[i];
    }
    i += c.length;
  }
  return out;
}

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // The same white space as TrimSpace, Unicode spaces included.
  const auto space_at = [&](std::size_t pos) -> std::size_t {
    return IsAsciiSpace(text[pos]) ? 1 : UnicodeSpaceAt(text, pos);
  };
  while (i < text.size()) {
    while (i < text.size() && space_at(i)) i += space_at(i);
    std::size_t start = i;
    while (i < text.size() && !space_at(i)) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace halvorix
