/*
 * Turns a document's bytes into UTF-8 text with LF line ends. toUtf8 works out the form from the
 * first four bytes: with no match the bytes pass through, otherwise one loop reads units, joins
 * surrogate pairs and appends UTF-8, and the XML declaration is corrected last. normalizeLineEnds
 * is a separate pass, done in place; it looks for single CR bytes, so it has to run after the
 * conversion, as the tokenizer does.
 */
#include "plist/encoding.h"

#include <cstdint>
#include <optional>

#include <utf8proc.h>

namespace halvorix::plist {
namespace {

struct Form {
  int width;        // bytes per unit: 2 or 4
  bool bigEndian;
  std::size_t skip;  // the byte-order mark's length
};

// Past the end this gives 0xAA, which is neither zero, nor ASCII, nor part of a mark, so a missing
// byte matches no pattern in detect.
std::uint8_t byteAt(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0xAA; }

std::optional<Form> detect(std::string_view s) {
  const std::uint8_t b0 = byteAt(s, 0), b1 = byteAt(s, 1), b2 = byteAt(s, 2), b3 = byteAt(s, 3);
  if (s.size() >= 4 && b0 == 0 && b1 == 0 && b2 == 0xFE && b3 == 0xFF) return Form{4, true, 4};
  // Must come before the two-byte tests: FF FE 00 00 also begins with the UTF-16 mark FF FE.
  if (s.size() >= 4 && b0 == 0xFF && b1 == 0xFE && b2 == 0 && b3 == 0) return Form{4, false, 4};
  if (s.size() >= 2 && b0 == 0xFE && b1 == 0xFF) return Form{2, true, 2};
  if (s.size() >= 2 && b0 == 0xFF && b1 == 0xFE) return Form{2, false, 2};
  if (s.size() < 4) return std::nullopt;
  // No mark: XML in UTF-8 never holds a zero byte, so zeros beside the first characters ("<?xm",
  // or white space before it) give the form away.
  const auto ascii = [](std::uint8_t b) { return b != 0 && b < 0x80; };
  if (b0 == 0 && b1 == 0 && b2 == 0 && ascii(b3)) return Form{4, true, 0};
  if (ascii(b0) && b1 == 0 && b2 == 0 && b3 == 0) return Form{4, false, 0};
  if (b0 == 0 && ascii(b1) && b2 == 0 && ascii(b3)) return Form{2, true, 0};
  if (ascii(b0) && b1 == 0 && ascii(b2) && b3 == 0) return Form{2, false, 0};
  return std::nullopt;
}

std::uint32_t unitAt(std::string_view s, std::size_t i, const Form& form) {
  std::uint32_t unit = 0;
  const auto width = static_cast<std::size_t>(form.width);
  for (std::size_t k = 0; k < width; ++k) {
    // The most significant byte is read first in either order: little-endian 3C 00 reads index i +
    // 1, then i, and gives 0x003C.
    const std::size_t at = form.bigEndian ? i + k : i + width - 1 - k;
    unit = unit << 8 | static_cast<std::uint8_t>(s[at]);
  }
  return unit;
}

std::string_view formName(const Form& form) {
  if (form.width == 2) return form.bigEndian ? "UTF-16BE" : "UTF-16LE";
  return form.bigEndian ? "UTF-32BE" : "UTF-32LE";
}

// The XML declaration's encoding, if it names one, replaced by UTF-8: the converted text must not
// be decoded a second time.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void declareUtf8(std::string& text) {
  // The space after the name keeps out instructions whose names only begin with xml, such as
  // xml-stylesheet.
  if (!text.starts_with("<?xml") || text.size() < 6 || !isSpace(text[5])) return;
  const std::size_t end = text.find("?>");
  if (end == std::string::npos) return;
  std::size_t at = text.find("encoding", 5);
  if (at == std::string::npos || at > end) return;
  at += 8;
  while (at < end && isSpace(text[at])) ++at;
  if (at >= end || text[at] != '=') return;
  ++at;
  while (at < end && isSpace(text[at])) ++at;
  if (at >= end || (text[at] != '"' && text[at] != '\'')) return;
  const std::size_t close = text.find(text[at], at + 1);
  if (close == std::string::npos || close > end) return;
  text.replace(at + 1, close - at - 1, "UTF-8");
}

}  // namespace

Result<std::string> toUtf8(std::string_view document) {
  const std::optional<Form> form = detect(document);
  if (!form) return std::string(document);
  const std::string_view body = document.substr(form->skip);
  const auto width = static_cast<std::size_t>(form->width);
  // Only whole units get past here, so unitAt never reads beyond the body in the loop below.
  if (body.size() % width != 0) {
    return Fail(errors::Errorf("cut-off character at the end of {} text", formName(*form)));
  }
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); i += width) {
    std::uint32_t c = unitAt(body, i, *form);
    if (form->width == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 < body.size()) {
      const std::uint32_t low = unitAt(body, i + 2, *form);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate that is still here found no partner above.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      return Fail(errors::Errorf("no character at byte {} of {} text", form->skip + i, formName(*form)));
    }
    utf8proc_uint8_t bytes[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
  }
  declareUtf8(out);
  return out;
}

void normalizeLineEnds(std::string& text) {
  std::size_t out = text.find('\r');
  if (out == std::string::npos) return;
  // Writing never overtakes reading, since each CR LF shrinks to one byte: "a\r\nb" has its LF
  // written at 1 and its b at 2, and is then cut to 3 bytes.
  for (std::size_t in = out; in < text.size(); ++in) {
    if (text[in] != '\r') {
      text[out++] = text[in];
      continue;
    }
    text[out++] = '\n';
    if (in + 1 < text.size() && text[in + 1] == '\n') ++in;
  }
  text.resize(out);
}

}  // namespace halvorix::plist
