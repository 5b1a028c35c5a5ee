/*
 * Converts nanosecond instants to and from RFC 3339 texts, and durations to and from Go's
 * notation. Formatting an instant splits it into whole seconds and nanoseconds, turns the seconds
 * into calendar fields and prints those; FormatRFC3339 adds the offset between the first two
 * steps. Parsing an instant checks the shape of the text first, then the calendar, then the 64-bit
 * range, so no step works on values an earlier one would have refused. Durations are handled as an
 * unsigned magnitude with the sign kept apart. The functions share no state, and a failed parse
 * returns an error quoting the input.
 */
#include "base/times.h"

#include <cstdint>
#include <limits>

#include "base/quote.h"

namespace halvorix {

using namespace std::chrono;

Time Now() { return time_point_cast<nanoseconds>(system_clock::now()); }

// floor goes down on both sides of 1970, where duration_cast would go towards zero: half a second
// before 1970 becomes -1 s, not 0.
Time TruncateToSeconds(Time t) {
  auto s = floor<seconds>(t.time_since_epoch());
  return Time(duration_cast<nanoseconds>(s));
}

Time TruncateToMilliseconds(Time t) {
  auto ms = floor<milliseconds>(t.time_since_epoch());
  return Time(duration_cast<nanoseconds>(ms));
}

namespace {

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

// Whole seconds since 1970 and the nanoseconds within that second. Counting in seconds keeps the
// arithmetic inside 64 bits at both ends of the range a Time holds.
struct SplitTime {
  sys_seconds whole;
  std::int64_t nanos;  // 0 to 999,999,999
};

// Integer division cuts towards zero, so a negative remainder is moved up by a second and the
// quotient down by one. An instant 1 ns before 1970 first gives 0 s and -1 ns, then -1 s and
// 999,999,999 ns.
SplitTime Split(Time t) {
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t secs = count / 1'000'000'000;
  std::int64_t nanos = count % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
  return SplitTime{sys_seconds(seconds(secs)), nanos};
}

// Flooring to days keeps the clock part from going negative before 1970: -1 s falls on day -1 with
// 86,399 s left, which is 23:59:59.
Civil ToCivil(sys_seconds whole, std::int64_t nanos) {
  const auto day_point = floor<days>(whole);
  const year_month_day ymd{day_point};
  const hh_mm_ss<seconds> clock{whole - day_point};
  return Civil{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
               static_cast<unsigned>(clock.hours().count()), static_cast<unsigned>(clock.minutes().count()),
               static_cast<unsigned>(clock.seconds().count()), nanos};
}

std::string Fraction(std::int64_t nanos) {
  if (nanos == 0) return "";
  // The padding to nine digits keeps the zeros after the point: 120,000 ns is "000120000" and ends
  // as ".00012".
  std::string digits = fmt::format("{:09d}", nanos);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return "." + digits;
}

}  // namespace

std::string FormatRFC3339(Time t, seconds offset) {
  // The offset is added in seconds: near either end of the range the local time may lie beyond
  // what a Time holds.
  const SplitTime split = Split(t);
  const Civil c = ToCivil(split.whole + offset, split.nanos);
  std::string text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", c.year, c.month, c.day, c.hour,
                                 c.minute, c.second, Fraction(c.nanos));
  if (offset.count() == 0) return text + "Z";
  // The sign comes off before dividing so that hours and minutes are both positive: -19,800 s
  // gives 5 and 30, written "-05:30". Seconds within the offset are not written.
  const auto abs = offset.count() < 0 ? -offset.count() : offset.count();
  return text + fmt::format("{}{:02d}:{:02d}", offset.count() < 0 ? '-' : '+', abs / 3600, (abs / 60) % 60);
}

std::string FormatLogTime(Time t) {
  const SplitTime split = Split(t);
  const Civil c = ToCivil(split.whole, split.nanos);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

namespace {

// Reads exactly count digits at pos and refuses signs and spaces. The bounds are checked first, so
// callers may pass a pos beyond the end; out changes only on success.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

Result<ParsedTime> ParseRFC3339(std::string_view text) {
  auto bad = [&] { return Fail(errors::Errorf("parsing time {} as RFC 3339: invalid format", Quote(text))); };
  int y, mo, d, h, mi, s;
  // The length test must come before the first text[...] access. Twenty is the shortest full text:
  // 19 characters up to the seconds and a "Z".
  if (!Digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || text[10] != 'T' || !Digits(text, 11, 2, h) || text[13] != ':' ||
      !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are stepped over but not counted in, so the fraction is cut, not
      // rounded.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    // Scales a short fraction up to nanoseconds: ".5" has one digit, so 5 is multiplied by ten
    // eight times, giving 500,000,000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  seconds offset{0};
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = hours(oh) + minutes(om);
    // Negating the sum applies the sign to the minutes too, so "-05:30" is -19,800 s.
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  // Digits admits no sign, so the casts to unsigned keep the values. ok() knows month lengths and
  // leap years.
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) {
    return Fail(errors::Errorf("parsing time {}: value out of range", Quote(text)));
  }
  // Time counts nanoseconds in 64 bits (years 1678 to 2261): check in seconds before converting.
  const sys_seconds whole = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s) - offset;
  // The second held back leaves room for the fraction added below: 9,223,372,035 s plus
  // 999,999,999 ns still fits in 64 bits.
  constexpr auto kLimit = duration_cast<seconds>(nanoseconds::max()) - seconds(1);
  if (whole.time_since_epoch() > kLimit || whole.time_since_epoch() < -kLimit) {
    return Fail(errors::Errorf("parsing time {}: value out of range", Quote(text)));
  }
  return ParsedTime{Time(duration_cast<nanoseconds>(whole.time_since_epoch())) + nanoseconds(nanos), offset,
                    std::string(text)};
}

namespace {

// Writes v's digits with prec decimal places (trailing zeros and the point dropped).
std::string FractionDigits(std::uint64_t v, int prec, std::uint64_t* rest) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = v % 10;
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) digits.insert(digits.begin(), '.');
  *rest = v;
  return digits;
}

}  // namespace

std::string FormatDuration(nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // The lowest count has no positive counterpart in 64 signed bits. Adding one before negating and
  // one more after the cast reaches 2^63 without overflow.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
  std::string text;
  if (u < 1'000'000'000ULL) {
    int prec;
    std::string unit;
    if (u < 1'000ULL) {
      text = std::to_string(u) + "ns";
      return negative ? "-" + text : text;
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::uint64_t rest;
    std::string frac = FractionDigits(u, prec, &rest);
    text = std::to_string(rest) + frac + unit;
  } else {
    // From here rest holds whole seconds. 5400 leaves 0 s and 90 min, then 30 min and 1 h:
    // "1h30m0s". Once a larger unit is written the smaller ones stay, even at zero.
    std::uint64_t rest;
    std::string frac = FractionDigits(u, 9, &rest);
    const std::uint64_t secs = rest % 60;
    rest /= 60;
    text = std::to_string(secs) + frac + "s";
    if (rest > 0) {
      text = std::to_string(rest % 60) + "m" + text;
      rest /= 60;
      if (rest > 0) text = std::to_string(rest) + "h" + text;
    }
  }
  return negative ? "-" + text : text;
}

namespace {

// 2^63 is the magnitude of the lowest nanosecond count and one more than the highest. It is let
// through until the sign is applied at the end of ParseDuration.
constexpr std::uint64_t kOverflowLimit = std::uint64_t{1} << 63;

// Leading decimal digits of s as a number; false when they do not fit in 63 bits.
bool LeadingInt(std::string_view& s, std::uint64_t& value) {
  std::size_t i = 0;
  value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Testing before the multiplication keeps value * 10 plus a digit within 64 unsigned bits, so
    // the test after it sees the true number.
    if (value > kOverflowLimit / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (value > kOverflowLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Leading digits after a decimal point: the digits that still fit as a number and their scale
// (value = digits / scale); later digits are dropped.
void LeadingFraction(std::string_view& s, std::uint64_t& digits, double& scale) {
  std::size_t i = 0;
  digits = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Digits that no longer fit are still consumed, so that the unit is what follows. digits and
    // scale stay in step, which leaves the ratio right.
    if (overflow) continue;
    if (digits > (kOverflowLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t next = digits * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (next > kOverflowLimit) {
      overflow = true;
      continue;
    }
    digits = next;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Takes both spellings of the micro prefix, U+00B5 and U+03BC. Zero means the unit is unknown.
std::uint64_t UnitScale(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

}  // namespace

// Go's time.ParseDuration: whole numbers in integers (exact to the nanosecond over the full
// range), fractions cut towards zero, and every overflow an error.
Result<nanoseconds> ParseDuration(std::string_view original) {
  auto invalid = [&] { return Fail(errors::Errorf("time: invalid duration {}", Quote(original))); };
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit. The sign is already off, so "-0" and "+0" pass
  // too.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return invalid();
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    const std::size_t before = s.size();
    std::uint64_t whole;
    if (!LeadingInt(s, whole)) return invalid();
    const bool pre = s.size() != before;
    std::uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      LeadingFraction(s, frac, scale);
      post = s.size() != at;
    }
    // Digits on one side of the point are enough: "5.s" and ".5s" pass, "." does not.
    if (!pre && !post) return invalid();
    // The unit runs to the next digit or point, so a sign or space inside the text becomes part of
    // it: "1h-5m" fails on the unit "h-".
    std::size_t u = 0;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    if (u == 0) return Fail(errors::Errorf("time: missing unit in duration {}", Quote(original)));
    const std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    const std::uint64_t unit = UnitScale(unit_text);
    if (unit == 0) {
      return Fail(errors::Errorf("time: unknown unit {} in duration {}", Quote(unit_text), Quote(original)));
    }
    // Dividing the limit avoids a product that could wrap. For hours the quotient is 2,562,047, so
    // "3000000h" is refused here.
    if (whole > kOverflowLimit / unit) return invalid();
    whole *= unit;
    if (frac > 0) {
      // A double is exact enough here: the fraction is below one hour, 3.6e12 ns.
      whole += static_cast<std::uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kOverflowLimit) return invalid();
    }
    // total never exceeds the limit, so the subtraction cannot wrap, whereas adding two halves of
    // 2^63 would give zero.
    if (whole > kOverflowLimit - total) return invalid();
    total += whole;
  }
  // The unsigned subtraction also covers a total of 2^63, which becomes the lowest count. The same
  // total without a minus sign is refused next.
  if (negative) return nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kOverflowLimit - 1) return invalid();
  return nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace halvorix
