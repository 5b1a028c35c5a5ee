/*
 * Checks the four scalar conversions against tables of accepted and rejected text. Each loop
 * passes one input to a parser, asserts that the result holds a value before reading it, and
 * prints the input when a check fails. Error texts are compared where the code promises a
 * particular message or byte position. The tests share no state, so their order does not matter.
 */
#include "plist/convert.h"

#include <cmath>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace halvorix::plist {
namespace {

TEST(ParseInteger, AcceptsBase10WithSign) {
  struct Case {
    std::string_view in;
    std::int64_t want;
  } cases[] = {{"0", 0}, {" 42\n", 42}, {"-17", -17}, {"+17", 17}, {"007", 7},
               {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
               {"\xc2\xa0" "42\xc2\xa0", 42}};  // no-break spaces are white space too
  for (const auto& c : cases) {
    auto got = parseInteger(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// "1 2" and "12a" fail because parsing stops before the end of the text. "+" and "+-1" keep their
// plus, since dropPlus removes it only when something other than a sign follows, and from_chars
// then refuses it.
TEST(ParseInteger, Rejects) {
  for (std::string_view in : {"", " ", "0x10", "1e3", "1.0", "--1", "+-1", "+", "-", "1 2", "12a", "١٢"}) {
    auto got = parseInteger(in);
    EXPECT_FALSE(got) << in;
    if (!got) {
      EXPECT_NE(got.error().Text().find("invalid syntax"), std::string::npos) << got.error().Text();
    }
  }
  // One below INT64_MIN. The digits are read to the end, so the error is about range and not about
  // syntax.
  auto big = parseInteger("-9223372036854775809");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "parsing integer \"-9223372036854775809\": value out of range");
}

TEST(ParseReal, AcceptsDecimalForms) {
  struct Case {
    std::string_view in;
    double want;
  } cases[] = {{"0.0", 0.0}, {" 388 ", 388.0}, {"-2.5", -2.5}, {"+2.5", 2.5}, {"1e3", 1000.0}, {".5", 0.5},
               {"6.02E23", 6.02e23}};
  for (const auto& c : cases) {
    auto got = parseReal(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // Words for infinity and NaN are accepted. NaN differs even from itself, so it cannot go through
  // the equality table above.
  auto inf = parseReal("-inf");
  ASSERT_TRUE(inf);
  EXPECT_TRUE(std::isinf(*inf) && *inf < 0);
  auto nan = parseReal("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// belowOne makes the choice: "0.000001e-320" has lead -6, and -6 - 320 is below zero, so the
// result is zero. "100000e304" gives 5 + 304 = 309, an overflow. The twenty-digit exponents are
// capped at 1'000'000'000 while being read, so they cannot overflow the sum.
TEST(ParseReal, TooSmallIsZeroTooLargeIsAnError) {
  for (std::string_view in : {"1e-400", "0.000001e-320", "-1e-400", "123e-99999999999999999999"}) {
    auto got = parseReal(in);
    ASSERT_TRUE(got) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, 0.0) << in;
    // -0.0 == 0.0 holds, so only signbit shows that the minus was kept.
    EXPECT_EQ(std::signbit(*got), in.starts_with('-')) << in;
  }
  for (std::string_view in : {"1e400", "-1e400", "100000e304", "0.001e99999999999999999999"}) {
    auto got = parseReal(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Text(), fmt::format("parsing real \"{}\": value out of range", in));
  }
}

TEST(ParseReal, Rejects) {
  for (std::string_view in : {"", "abc", "1,5", "1.5x", "++1", "+-1", "0x1p3", "1 2"}) {
    auto got = parseReal(in);
    EXPECT_FALSE(got) << in;
  }
}

TEST(ParseDate, ReadsRfc3339) {
  auto got = parseDate("\n 2024-04-17T01:25:11Z \n");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(FormatRFC3339(*got), "2024-04-17T01:25:11Z");
  auto fraction = parseDate("2024-04-17T03:25:11.25+02:00");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(FormatRFC3339(*fraction), "2024-04-17T01:25:11.25Z");
  for (std::string_view in : {"", "2024-04-17", "2024-04-17T01:25:11", "2024-13-17T01:25:11Z", "yesterday"}) {
    EXPECT_FALSE(parseDate(in)) << in;
  }
}

TEST(ParseDate, DatesBeyondWhatATimeHoldsStayAtTheEndsInsteadOfWrapping) {
  // Year 1 and year 4001 are the usual "never" and "distant future" dates of property lists.
  for (std::string_view in : {"0001-01-01T00:00:00Z", "1600-02-29T00:00:00Z", "1677-12-31T23:59:59+01:00"}) {
    auto got = parseDate(in);
    ASSERT_TRUE(got) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, Time::min()) << in << " -> " << FormatRFC3339(*got);
  }
  // The second date is just past the last nanosecond that 64 bits can count, in April 2262;
  // parseDate clamps that whole year.
  for (std::string_view in : {"4001-01-01T00:00:00Z", "2262-04-11T23:47:17Z", "9999-12-31T23:59:59.999Z"}) {
    auto got = parseDate(in);
    ASSERT_TRUE(got) << in << ": " << got.error().Text();
    EXPECT_EQ(*got, Time::max()) << in << " -> " << FormatRFC3339(*got);
  }
  for (std::string_view in : {"1678-01-01T00:00:00Z", "1969-12-31T23:59:59.5Z", "2261-12-31T23:59:59Z"}) {
    auto got = parseDate(in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(FormatRFC3339(*got), in);
  }
  // Still read as RFC 3339: a distant date that is not one is an error.
  for (std::string_view in : {"0001-02-29T00:00:00Z", "4001-13-01T00:00:00Z", "0001-01-01 00:00:00Z", "0001-01-01"}) {
    EXPECT_FALSE(parseDate(in)) << in;
  }
}

// "TWE=" has the digits 19, 22 and 4: 19 << 2 | 22 >> 4 is 77, "M", and (22 & 15) << 4 | 4 >> 2 is
// 97, "a". With three digits filled, no third byte is written.
TEST(ParseData, DecodesStandardBase64) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {{"", ""},
               {"TQ==", "M"},
               {"TWE=", "Ma"},
               {"TWFu", "Man"},
               {" TW\tFu\r\nTQ==\n", "ManM"},
               {"+/+/", "\xfb\xff\xbf"},
               {"AAEC", std::string("\x00\x01\x02", 3)}};
  for (const auto& c : cases) {
    auto got = parseData(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(std::string(got->begin(), got->end()), c.want) << c.in;
  }
}

// Positions count characters after white space is removed. Missing padding is reported at the end
// of the text, so "TQ" gives 2.
TEST(ParseData, Rejects) {
  struct Case {
    std::string_view in;
    std::string want;
  } cases[] = {
      {"TQ", "illegal base64 data at input byte 2"},        // padding missing
      {"TWE", "illegal base64 data at input byte 3"},       // padding missing
      {"T===", "illegal base64 data at input byte 1"},      // too much padding
      {"TQ=A", "illegal base64 data at input byte 2"},      // padding then data
      {"TQ==TWFu", "illegal base64 data at input byte 2"},  // padding before the end
      {"TW-u", "illegal base64 data at input byte 2"},      // URL alphabet
      {"TW\vFu", "illegal base64 data at input byte 2"},    // only space, tab, CR and LF are skipped
      {"=", "illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    auto got = parseData(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().Text(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace halvorix::plist
