// Durations and RFC 3339 texts in Go's notation.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "base/times.h"

namespace halvorix {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The two ends differ in magnitude by one, 2^63 - 1 against 2^63, so code that simply negates a
// count would break on kMin.
constexpr auto kMax = nanoseconds(std::numeric_limits<std::int64_t>::max());
constexpr auto kMin = nanoseconds(std::numeric_limits<std::int64_t>::min());

// The cases step across each change of unit: 999 ns stays whole, 1500 ns moves to microseconds,
// and from one second on the text switches to h, m and s. 2h3m4.005s shows that zeros inside a
// fraction are kept.
TEST(DurationTest, Format) {
  struct Case {
    nanoseconds d;
    const char* text;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {100ns, "100ns"},
      {999ns, "999ns"},
      {1500ns, "1.5µs"},
      {1us, "1µs"},
      {1ms, "1ms"},
      {1500us, "1.5ms"},
      {250ms, "250ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {15s, "15s"},
      {45s, "45s"},
      {15min, "15m0s"},
      {90min, "1h30m0s"},
      {4h, "4h0m0s"},
      {2h + 3min + 4s + 5ms, "2h3m4.005s"},
      {61s + 1ns, "1m1.000000001s"},
      {-1500ms, "-1.5s"},
      {-1ns, "-1ns"},
      {-4h, "-4h0m0s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  // The raw count is printed on failure because the text alone may be what is wrong.
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text) << c.d.count();
}

// Covers signs, missing digits on one side of the point, units in any order ("10.5s4m") and both
// micro letters.
TEST(DurationTest, ParseValid) {
  struct Case {
    const char* text;
    nanoseconds d;
  };
  // The long fractions test the switch to double: "0.3333333333333333333h" must come out as 20
  // minutes, and in "0.830103483285477580700h" the last two zeros no longer fit and are dropped.
  // Whole numbers must not pass through a double, which 1<<53 + 1 would show by losing its last
  // unit.
  const Case cases[] = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"30s", 30s},
      {"1478s", 1478s},
      {"-5s", -5s},
      {"+5s", 5s},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12µs", 12us},  // U+00B5
      {"12μs", 12us},  // U+03BC
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"1.5h", 90min},
      // Fractions are cut, not rounded, as Go does.
      {"0.9ns", 0ns},
      {"1.9ns", 1ns},
      {"0.3333333333333333333h", 20min},
      {"9007199254740993ns", 9007199254740993ns},  // 1<<53 + 1: beyond a double's precision
      {"1.0000000005s", 1s},
      // The extremes, exactly.
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDuration(c.text);
    // ASSERT rather than EXPECT, since the next line reads the value and there is none after a
    // failure.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->count(), c.d.count()) << c.text;
  }
}

// Compares whole error texts, so the choice between invalid, missing unit and unknown unit is
// fixed along with the quoting of the original input, sign included.
TEST(DurationTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The overflow cases fail at different points: "3000000h" when multiplied by its unit,
  // "99999999999999999999999s" while its digits are read, and "9223372036854ms775us808ns" at the
  // very end, where the sum is exactly 2^63 and has no minus sign.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"x", R"(time: invalid duration "x")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999999s", R"(time: invalid duration "99999999999999999999999s")"},
      {"1h-5m", R"(time: unknown unit "h-" in duration "1h-5m")"},
      {"1s 2s", R"(time: unknown unit "s " in duration "1s 2s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      // Two halves that each fit but whose sum does not: must not wrap around to zero.
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"4611686018427387904ns4611686018427387904ns",
       R"(time: invalid duration "4611686018427387904ns4611686018427387904ns")"},
      {"2562047h47m16.854775807s1ns", R"(time: invalid duration "2562047h47m16.854775807s1ns")"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseDuration(c.text);
    ASSERT_FALSE(parsed) << c.text << " gave " << parsed->count();
    EXPECT_EQ(parsed.error().Text(), c.error);
  }
}

// Formatting and parsing must agree to the nanosecond. 1500ns also sends the two-byte micro sign
// through both, and kMin needs both to handle a magnitude of 2^63.
TEST(DurationTest, RoundTrip) {
  for (nanoseconds d : std::initializer_list<nanoseconds>{1ns, 1500ns, 90min, -1500ms, 2h + 3min + 4s + 5ms, kMax, kMin}) {
    auto parsed = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(parsed) << FormatDuration(d);
    EXPECT_EQ(parsed->count(), d.count());
  }
}

// Builds the expected instant from calendar fields without using the parser or formatter under
// test. The fields are not checked, so callers must pass a real date within the range of a Time.
Time At(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  return Time(sys_days(year(y) / month(mo) / day(d))) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(RFC3339Test, Format) {
  struct Case {
    Time t;
    seconds offset;
    const char* text;
  };
  // The offset cases cross midnight both ways: 04:07:09 less 5:30 is 22:37:09 the day before, and
  // 23:30 on 31 December plus an hour falls in the next year. The 1969 case needs a fraction that
  // counts upwards from the second before it.
  const Case cases[] = {
      {At(2026, 3, 5, 14, 7, 9), 0s, "2026-03-05T14:07:09Z"},
      {At(2026, 3, 5, 14, 7, 9, 500'000'000), 0s, "2026-03-05T14:07:09.5Z"},
      {At(2026, 3, 5, 14, 7, 9, 120'000), 0s, "2026-03-05T14:07:09.00012Z"},
      {At(2026, 3, 5, 14, 7, 9, 1), 0s, "2026-03-05T14:07:09.000000001Z"},
      {At(2026, 3, 5, 14, 7, 9, 500'000'000), 1h, "2026-03-05T15:07:09.5+01:00"},
      {At(2026, 3, 5, 4, 7, 9), -5h - 30min, "2026-03-04T22:37:09-05:30"},
      {At(2026, 12, 31, 23, 30, 0), 1h, "2027-01-01T00:30:00+01:00"},
      {At(1970, 1, 1, 0, 0, 0), 0s, "1970-01-01T00:00:00Z"},
      {At(1969, 12, 31, 23, 59, 59, 900'000'000), 0s, "1969-12-31T23:59:59.9Z"},
      {At(2024, 2, 29, 12, 0, 0), 0s, "2024-02-29T12:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t, c.offset), c.text);
}

// An offset changes how an instant is written, not which one it is: 15:07:09.5+01:00 must equal
// 14:07:09.5 in UTC and still be written back with +01:00.
TEST(RFC3339Test, ParseKeepsOffset) {
  struct Case {
    const char* text;
    Time t;
    seconds offset;
    const char* written_back;  // FormatRFC3339 with the offset read
  };
  // Some texts do not come back as they were: the tenth fraction digit is cut, ".500" shortens to
  // ".5" and "+00:00" becomes "Z".
  const Case cases[] = {
      {"2026-03-05T14:07:09Z", At(2026, 3, 5, 14, 7, 9), 0s, "2026-03-05T14:07:09Z"},
      {"2026-03-05T15:07:09.5+01:00", At(2026, 3, 5, 14, 7, 9, 500'000'000), 1h, "2026-03-05T15:07:09.5+01:00"},
      {"2026-03-04T22:37:09-05:30", At(2026, 3, 5, 4, 7, 9), -5h - 30min, "2026-03-04T22:37:09-05:30"},
      {"2026-03-05T14:07:09.123456789Z", At(2026, 3, 5, 14, 7, 9, 123'456'789), 0s, "2026-03-05T14:07:09.123456789Z"},
      {"2026-03-05T14:07:09.1234567891Z", At(2026, 3, 5, 14, 7, 9, 123'456'789), 0s, "2026-03-05T14:07:09.123456789Z"},
      {"2026-03-05T14:07:09.500Z", At(2026, 3, 5, 14, 7, 9, 500'000'000), 0s, "2026-03-05T14:07:09.5Z"},
      {"2026-03-05T14:07:09+00:00", At(2026, 3, 5, 14, 7, 9), 0s, "2026-03-05T14:07:09Z"},
      {"2024-02-29T23:59:59Z", At(2024, 2, 29, 23, 59, 59), 0s, "2024-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRFC3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->time, c.t) << c.text;
    EXPECT_EQ(parsed->offset, c.offset) << c.text;
    EXPECT_EQ(FormatRFC3339(parsed->time, parsed->offset), c.written_back);
  }
}

// Mixes texts of the wrong shape with well-formed ones whose values do not exist or do not fit.
// Both error messages begin the same way, so one prefix check serves for all.
TEST(RFC3339Test, ParseRejects) {
  const char* bad[] = {
      "",
      "garbage",
      "2026-03-05",
      "2026-03-05T14:07:09",        // no zone
      "2026-03-05 14:07:09Z",       // space instead of T
      "2026-03-05T14:07Z",          // no seconds
      "2026-3-05T14:07:09Z",        // short month
      "2026-03-05T14:07:09.Z",      // empty fraction
      "2026-03-05T14:07:09+0100",   // offset without colon
      "2026-03-05T14:07:09+01",     // short offset
      "2026-03-05T14:07:09Zjunk",   // trailing text
      "2026-03-05T14:07:09+01:00 ", // trailing space
      "2026-13-05T14:07:09Z",       // month 13
      "2026-00-05T14:07:09Z",       // month 0
      "2026-02-30T14:07:09Z",       // no such day
      "2025-02-29T14:07:09Z",       // not a leap year
      "2026-03-05T24:00:00Z",       // hour 24
      "2026-03-05T14:60:09Z",       // minute 60
      "2026-03-05T14:07:60Z",       // second 60
      "2026-03-05T14:07:09+24:00",  // offset hour
      "2026-03-05T14:07:09+01:60",  // offset minute
      "-026-03-05T14:07:09Z",
      "0001-01-01T00:00:00Z",       // before what a Time holds: must not wrap to another date
      "4001-01-01T00:00:00Z",       // after it
      "2262-04-12T00:00:00Z",
  };
  for (const char* text : bad) {
    // EXPECT lets the loop go on to the remaining texts after a failure, so the error is read only
    // once the parse is known to have failed.
    auto parsed = ParseRFC3339(text);
    EXPECT_FALSE(parsed) << text;
    if (!parsed) {
      EXPECT_TRUE(parsed.error().Text().starts_with("parsing time \"")) << parsed.error().Text();
    }
  }
}

// The second text names a local midnight one hour ahead of UTC, so the instant lies on the
// previous day, 23:00:00.5 on 10 April.
TEST(RFC3339Test, ParsesTheEdgesOfWhatATimeHolds) {
  auto early = ParseRFC3339("1678-01-01T00:00:00Z");
  ASSERT_TRUE(early);
  EXPECT_EQ(FormatRFC3339(early->time), "1678-01-01T00:00:00Z");
  auto late = ParseRFC3339("2262-04-11T00:00:00.5+01:00");
  ASSERT_TRUE(late);
  EXPECT_EQ(FormatRFC3339(late->time), "2262-04-10T23:00:00.5Z");
}

// With -1h at the low end and +1h at the high end the local time lies outside what a Time holds,
// so these cases fail if the offset is added in nanoseconds. Time::min() also tests the split:
// -9,223,372,036 s and -854,775,808 ns become one second less and 145,224,192 ns.
TEST(RFC3339Test, FormatsTheEndsOfTheRangeWithAnyOffset) {
  struct Case {
    Time t;
    seconds offset;
    const char* text;
  };
  const Case cases[] = {
      {Time::min(), 0s, "1677-09-21T00:12:43.145224192Z"},
      {Time::min(), -1h, "1677-09-20T23:12:43.145224192-01:00"},
      {Time::min(), 14h, "1677-09-21T14:12:43.145224192+14:00"},
      {Time::max(), 0s, "2262-04-11T23:47:16.854775807Z"},
      {Time::max(), 1h, "2262-04-12T00:47:16.854775807+01:00"},
      {Time::max(), 23h + 59min, "2262-04-12T23:46:16.854775807+23:59"},
      {Time::max(), -12h, "2262-04-11T11:47:16.854775807-12:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339(c.t, c.offset), c.text);
  EXPECT_EQ(FormatLogTime(Time::min()), "1677/09/21 00:12:43");
  EXPECT_EQ(FormatLogTime(Time::max()), "2262/04/11 23:47:16");
}

TEST(TimeTest, LogTimeAndTruncation) {
  // The fraction is close to a full second, so rounding instead of cutting would show as second 10
  // or as 988 ms.
  const Time t = At(2026, 12, 15, 4, 7, 9, 987'654'321);
  EXPECT_EQ(FormatLogTime(t), "2026/12/15 04:07:09");
  EXPECT_EQ(TruncateToSeconds(t), At(2026, 12, 15, 4, 7, 9));
  EXPECT_EQ(TruncateToMilliseconds(t), At(2026, 12, 15, 4, 7, 9, 987'000'000));
  // Before 1970 truncation still goes down, never up.
  EXPECT_EQ(TruncateToSeconds(At(1969, 12, 31, 23, 59, 59, 500'000'000)), At(1969, 12, 31, 23, 59, 59));
  // Zero means the 1970 epoch, which is what a value-initialised Time holds.
  EXPECT_TRUE(IsZero(Time{}));
  EXPECT_FALSE(IsZero(t));
  // A loose lower bound: it needs the machine's clock to be set past the start of 2020.
  EXPECT_GT(Now(), At(2020, 1, 1, 0, 0, 0));
}

}  // namespace
}  // namespace halvorix
