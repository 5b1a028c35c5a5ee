// Reading a decimal floating-point number in any locale, with the rules of std::from_chars.
#pragma once

#include <string_view>
#include <system_error>

namespace halvorix {

struct DecimalParse {
  double value = 0;
  std::size_t used = 0;  // characters read; 0 when there is no number at the start
  std::errc ec{};        // invalid_argument (no number) or result_out_of_range (too large or too small)
};

// Like std::from_chars(first, last, double&) in its general format: an optional "-", then
// digits with an optional point and exponent, or "inf", "infinity", "nan"; no leading space or
// "+", no hexadecimal. The C library on macOS has no floating-point from_chars, so this exists.
DecimalParse ParseDecimal(std::string_view text);

}  // namespace halvorix
