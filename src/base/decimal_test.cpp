#include "base/decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>

namespace halvorix {
namespace {

// The standard library here has the floating-point from_chars that macOS lacks: every case must
// read exactly as it does.
TEST(ParseDecimal, ReadsAsFromChars) {
  const char* cases[] = {
      "0",       "1",        "-1",     "1.5",    "-0",     ".5",      "5.",    "1e3",    "1E-3",   "1e",
      "1e+",     "12abc",    "",       "-",      "+1",     " 1",      "\t1",   "0x10",   "-0x1p3", "inf",
      "-INF",    "infinity", "nan",    "NaN",    "nan(1)", "1e400",   "-1e400", "1e-400", "4e-320", "99.9",
      "1.0.0",   "..1",      "e5",     "1_000",  "0000.25", "3.14159265358979323846264338327950288"};
  for (const std::string text : cases) {
    SCOPED_TRACE(text);
    double expected = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
    const DecimalParse got = ParseDecimal(text);
    EXPECT_EQ(got.ec, ec);
    if (ec == std::errc() || ec == std::errc::result_out_of_range) {
      EXPECT_EQ(got.used, static_cast<std::size_t>(end - text.data()));
    }
    if (ec == std::errc()) {
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got.value));
      } else {
        EXPECT_EQ(got.value, expected);
        EXPECT_EQ(std::signbit(got.value), std::signbit(expected));
      }
    }
  }
}

}  // namespace
}  // namespace halvorix
