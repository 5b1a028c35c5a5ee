#include "base/strings.h"

#include "base/quote.h"

namespace halvorix {

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The white space characters beyond ASCII: NEL, no-break space, and the spaces and separators
// of the wider Unicode range (em space, ideographic space and the like).
bool IsUnicodeSpace(char32_t r) {
  return r == 0x85 || r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

// Length of a non-ASCII white space character starting at pos, or 0.
std::size_t UnicodeSpaceAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x80) return 0;
  const Utf8Char c = DecodeUtf8(text, pos);
  return c.valid && IsUnicodeSpace(c.rune) ? c.length : 0;
}

// Length of a non-ASCII white space character that ends text, or 0.
std::size_t UnicodeSpaceBefore(std::string_view text) {
  // These characters take two or three bytes.
  for (std::size_t length = 2; length <= 3 && length <= text.size(); ++length) {
    if (UnicodeSpaceAt(text, text.size() - length) == length) return length;
  }
  return 0;
}

char32_t LowerRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r < 0x80) return r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r == 0x130) return 'i';  // capital I with dot above
  if (r >= 0x100 && r <= 0x137 && r % 2 == 0) return r + 1;
  if (r >= 0x139 && r <= 0x148 && r % 2 == 1) return r + 1;
  if (r >= 0x14A && r <= 0x177 && r % 2 == 0) return r + 1;
  if (r == 0x178) return 0xFF;
  if ((r == 0x179 || r == 0x17B || r == 0x17D)) return r + 1;
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  return r;
}

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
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
      AppendUtf8(out, LowerRune(c.rune));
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
