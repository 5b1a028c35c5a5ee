#include "plist/markup.h"

#include <array>
#include <cstdint>
#include <utility>

namespace halvorix::plist {
namespace {

bool isXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of a reference to a valid XML character at the start of text ("&#65;", "&#x41;"), or 0.
std::size_t characterReference(std::string_view text) {
  if (!text.starts_with("&#")) return 0;
  std::size_t i = 2;
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t first = i;
  std::uint32_t value = 0;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return 0;
  }
  if (i == first || i >= text.size() || !isXmlChar(value)) return 0;
  return i + 1;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPredefined = {{
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&apos;", "'"},
}};

class Rewriter {
 public:
  explicit Rewriter(std::string_view in) : in_(in) { out_.reserve(in.size()); }

  std::string run() {
    while (i_ < in_.size()) {
      if (in_[i_] == '<') {
        markup();
      } else if (!inside_) {
        // Text before the first element; its line breaks stay so that errors name the right
        // line (but nothing may come before an XML declaration).
        if (in_[i_] == '\n' && !out_.empty()) out_ += '\n';
        ++i_;
      } else if (in_[i_] == '&') {
        reference();
      } else {
        const std::size_t next = in_.find_first_of("<&", i_);
        const std::size_t end = next == std::string_view::npos ? in_.size() : next;
        text(in_.substr(i_, end - i_));
        i_ = end;
      }
    }
    return std::move(out_);
  }

 private:
  bool at(std::string_view s) const { return in_.substr(i_).starts_with(s); }

  // Copies up to and including the first `end` (or everything when it never comes).
  void copyThrough(std::string_view end) {
    const std::size_t at = in_.find(end, i_);
    const std::size_t stop = at == std::string_view::npos ? in_.size() : at + end.size();
    out_.append(in_.substr(i_, stop - i_));
    i_ = stop;
  }

  // Where the construct from `open` to `close` that starts at j ends (its last byte), or the
  // last byte of the input when it never closes.
  std::size_t skipPast(std::size_t j, std::string_view open, std::string_view close) const {
    const std::size_t at = in_.find(close, j + open.size());
    return at == std::string_view::npos ? in_.size() - 1 : at + close.size() - 1;
  }

  // Copies markup up to and including the ">" that ends it: one outside quoted values and,
  // for a declaration such as <!DOCTYPE ... [ internal subset ]>, outside brackets and outside
  // the comments and processing instructions of the internal subset (which may hold "]>").
  void copyMarkup(bool brackets_nest) {
    std::size_t j = i_ + 1;
    int brackets = 0;
    char quote = 0;
    for (; j < in_.size(); ++j) {
      const char c = in_[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (brackets > 0 && in_.substr(j).starts_with("<!--")) {
        j = skipPast(j, "<!--", "-->");
      } else if (brackets > 0 && in_.substr(j).starts_with("<?")) {
        j = skipPast(j, "<?", "?>");
      } else if (brackets_nest && c == '[') {
        ++brackets;
      } else if (brackets_nest && c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        ++j;
        break;
      }
    }
    out_.append(in_.substr(i_, j - i_));
    i_ = j;
  }

  void markup() {
    if (at("<!--")) {
      copyThrough("-->");
    } else if (at("<![CDATA[")) {
      copyThrough("]]>");
    } else if (at("<?")) {
      copyThrough("?>");
    } else if (at("<!")) {
      copyMarkup(/*brackets_nest=*/true);
    } else {
      if (!at("</")) inside_ = true;  // a start tag: the first element has begun
      copyMarkup(/*brackets_nest=*/false);
    }
  }

  void reference() {
    const std::string_view rest = in_.substr(i_);
    if (const std::size_t n = characterReference(rest)) {
      out_.append(rest.substr(0, n));
      i_ += n;
      return;
    }
    for (const auto& [name, character] : kPredefined) {
      if (rest.starts_with(name)) {
        cdata(character);
        i_ += name.size();
        return;
      }
    }
    cdata("&");  // a stray "&" or an unknown reference: the text stays as written
    ++i_;
  }

  // Character data as written. "]]>" may not stand in text, and the parser's recovery from it
  // drops what came before; its ">" goes into a section of its own.
  void text(std::string_view run) {
    for (std::size_t end = run.find("]]>"); end != std::string_view::npos; end = run.find("]]>")) {
      out_.append(run.substr(0, end + 2));
      cdata(">");
      run.remove_prefix(end + 3);
    }
    out_.append(run);
  }

  // Character data the parser takes as it stands; a run of references shares one section.
  void cdata(std::string_view text) {
    if (out_.size() == cdata_end_) {
      out_.resize(out_.size() - 3);  // reopen the section just written
    } else {
      out_ += "<![CDATA[";
    }
    out_ += text;
    out_ += "]]>";
    cdata_end_ = out_.size();
  }

  std::string_view in_;
  std::size_t i_ = 0;
  bool inside_ = false;  // the first element has started
  std::string out_;
  std::size_t cdata_end_ = std::string::npos;  // where the last CDATA section written ends
};

}  // namespace

std::string prepareMarkup(std::string_view xml) { return Rewriter(xml).run(); }

}  // namespace halvorix::plist
