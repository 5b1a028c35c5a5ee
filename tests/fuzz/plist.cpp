// Property lists from disk and tool output: the reader, its scalar converters, and what the
// collectors take from a list (an application's Info.plist, update settings, install history).
#include <cmath>

#include "collect/apps.h"
#include "collect/updates.h"
#include "fuzz_check.h"
#include "plist/convert.h"
#include "plist/decode.h"
#include "report/report.h"

using namespace halvorix;

namespace {

// text (valid UTF-8) as UTF-16LE behind its byte-order mark.
std::string utf16le(std::string_view text) {
  std::string out = "\xff\xfe";
  const auto unit = [&out](std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    if (c.rune >= 0x10000) {
      unit(0xD800 + ((c.rune - 0x10000) >> 10));
      unit(0xDC00 + ((c.rune - 0x10000) & 0x3FF));
    } else {
      unit(c.rune);
    }
    pos += c.length;
  }
  return out;
}

// Equal values, a real that is not a number counting as equal to itself.
bool same(const plist::Value& a, const plist::Value& b) {
  if (a.storage().index() != b.storage().index()) return false;
  if (const double* x = a.AsReal()) return *x == *b.AsReal() || (std::isnan(*x) && std::isnan(*b.AsReal()));
  if (const plist::Array* x = a.AsArray()) {
    const plist::Array& y = *b.AsArray();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const plist::Dict* x = a.AsDict()) {
    const plist::Dict& y = *b.AsDict();
    if (x->size() != y.size()) return false;
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !same(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  // The same document in UTF-16 reads the same: the same value, or an error both times. (An
  // encoding declaration of the UTF-8 form would name another encoding than the bytes have.)
  const auto decoded = plist::Decode(text);
  if (text.find('\0') == std::string_view::npos && text.find("encoding") == std::string_view::npos &&
      fuzz::IsValidUtf8(text)) {
    const auto wide = plist::Decode(utf16le(text));
    FUZZ_CHECK(decoded.has_value() == wide.has_value());
    if (decoded) FUZZ_CHECK(same(*decoded, *wide));
  }

  if (auto value = decoded) {
    FUZZ_CHECK(!value->IsNone());
    if (const plist::Dict* dict = value->AsDict()) {
      fuzz::CheckEncodes(report::ToJson(collect::appFromInfoPlist(*dict, "/Applications/X.app", "system")));
      (void)collect::softwareUpdateSettings(dict);
    }
    const collect::UpdateHistory history = collect::installHistory(*value);
    // A date that qualified is a real instant: it writes out and reads back unchanged.
    for (const auto& when : {history.last_os_update, history.last_security_data_update}) {
      if (!when) continue;
      auto again = ParseRFC3339(FormatRFC3339(*when));
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->time == *when);
    }
  }

  // The converters see an element's character data.
  (void)plist::parseInteger(text);
  (void)plist::parseReal(text);
  (void)plist::parseData(text);
  if (auto date = plist::parseDate(text)) {
    auto again = plist::parseDate(FormatRFC3339(*date));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *date);
  }
  return 0;
}
