#include "base/decimal.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace halvorix {
namespace {

// The "C" locale, so that a program that set its own locale (the menu-bar app's toolkit does)
// still reads "1.5" with a point.
locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

DecimalParse ParseDecimal(std::string_view text) {
  DecimalParse out;
  std::size_t start = text.starts_with('-') ? 1 : 0;
  const std::string_view body = text.substr(start);
  // strtod also takes space, "+" and "0x"; from_chars does not, so only those forms that both
  // read alike are passed on.
  if (body.empty() || !(isDigit(body[0]) || body[0] == '.' || body[0] == 'i' || body[0] == 'I' || body[0] == 'n' ||
                        body[0] == 'N')) {
    out.ec = std::errc::invalid_argument;
    return out;
  }
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    out.value = start ? -0.0 : 0.0;  // from_chars reads the "0" and stops at the "x"
    out.used = start + 1;
    return out;
  }
  const std::string copy(text);  // strtod needs the terminating zero
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(copy.c_str(), &end, cLocale());
  const int err = errno;
  out.used = static_cast<std::size_t>(end - copy.c_str());
  if (out.used == 0) {
    out.ec = std::errc::invalid_argument;
    return out;
  }
  // strtod also says ERANGE for a subnormal result, which from_chars takes as it is: only a value
  // too large (infinite) or too small for even a subnormal (zero) is out of range.
  if (err == ERANGE && (std::isinf(value) || value == 0)) {
    out.ec = std::errc::result_out_of_range;
    return out;
  }
  out.value = value;
  return out;
}

}  // namespace halvorix
