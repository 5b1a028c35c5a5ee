#include "plist/convert.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

#include "base/decimal.h"
#include "base/quote.h"
#include "base/strings.h"

namespace halvorix::plist {
namespace {

// from_chars takes no leading "+"; drop one when a digit, point or letter follows it.
std::string_view dropPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  return text;
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// For a well-formed decimal number that is out of range: whether its magnitude is below one
// (so it underflowed) rather than above (so it overflowed). That is decided by the decimal
// exponent of its first significant digit.
bool belowOne(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = std::min(number.find_first_of("eE"), number.size());
  const std::string_view mantissa = number.substr(0, e);
  const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction = mantissa.substr(std::min(dot + 1, mantissa.size()));
  // The exponent of the first significant digit: 123.4 gives 2, 0.05 gives -2.
  long long lead = 0;
  if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
    lead = static_cast<long long>(whole.size() - first) - 1;
  } else if (const std::size_t nonzero = fraction.find_first_not_of('0'); nonzero != std::string_view::npos) {
    lead = -static_cast<long long>(nonzero) - 1;
  } else {
    return true;  // all zeros
  }
  long long exponent = 0;
  std::string_view digits = number.substr(std::min(e + 1, number.size()));
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
  return lead + (negative ? -exponent : exponent) < 0;
}

}  // namespace

Result<std::int64_t> parseInteger(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  std::string_view digits = dropPlus(trimmed);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    return Fail(errors::Errorf("parsing integer {}: value out of range", Quote(trimmed)));
  }
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return Fail(errors::Errorf("parsing integer {}: invalid syntax", Quote(trimmed)));
  }
  return value;
}

Result<double> parseReal(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  std::string_view number = dropPlus(trimmed);
  const DecimalParse parsed = ParseDecimal(number);
  const double value = parsed.value;
  const std::errc ec = parsed.ec;
  const bool whole = parsed.used == number.size();
  if (ec == std::errc::result_out_of_range && whole) {
    // Too small to hold rounds to zero, as any reader of decimal numbers does; only too large fails.
    if (belowOne(number)) return number.starts_with('-') ? -0.0 : 0.0;
    return Fail(errors::Errorf("parsing real {}: value out of range", Quote(trimmed)));
  }
  if (ec != std::errc() || !whole || number.empty()) {
    return Fail(errors::Errorf("parsing real {}: invalid syntax", Quote(trimmed)));
  }
  return value;
}

Result<Time> parseDate(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  // A Time holds nanoseconds since 1970 in 64 bits (about 1678 to 2261). Property lists use year 1
  // and year 4001 for "never" and "distant future": such a date is checked as written and then
  // kept at the nearest end of that range, so it still sorts before or after every real date
  // instead of wrapping around into a plausible one.
  int year = 0;
  if (trimmed.size() >= 4 && std::from_chars(trimmed.data(), trimmed.data() + 4, year).ptr == trimmed.data() + 4 &&
      (year < 1678 || year > 2261)) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    std::string stand_in(trimmed);
    stand_in.replace(0, 4, leap ? "2000" : "2001");
    auto checked = ParseRFC3339(stand_in);
    if (!checked) return Fail(errors::Errorf("parsing time {} as RFC 3339: invalid format", Quote(trimmed)));
    return year < 1678 ? Time::min() : Time::max();
  }
  auto parsed = ParseRFC3339(trimmed);
  if (!parsed) return Fail(parsed.error());
  return parsed->time;
}

Result<Bytes> parseData(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
  }
  Bytes out;
  out.reserve(compact.size() / 4 * 3);
  auto illegal = [](std::size_t at) { return Fail(errors::Errorf("illegal base64 data at input byte {}", at)); };
  for (std::size_t i = 0; i < compact.size(); i += 4) {
    // A group of four characters; "=" may only stand in the last one or two places of the last group.
    int d[4];
    int filled = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      if (i + j >= compact.size()) return illegal(compact.size());
      char c = compact[i + j];
      if (c == '=') {
        bool last = i + 4 == compact.size();
        if (!last || j < 2 || (j == 2 && compact[i + 3] != '=')) return illegal(i + j);
        break;
      }
      d[j] = base64Digit(c);
      if (d[j] < 0) return illegal(i + j);
      ++filled;
    }
    out.push_back(static_cast<std::uint8_t>(d[0] << 2 | d[1] >> 4));
    if (filled > 2) out.push_back(static_cast<std::uint8_t>((d[1] & 0x0f) << 4 | d[2] >> 2));
    if (filled > 3) out.push_back(static_cast<std::uint8_t>((d[2] & 0x03) << 6 | d[3]));
  }
  return out;
}

}  // namespace halvorix::plist
