// Conversions of an element's character data into scalar values.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "base/times.h"
#include "plist/value.h"

namespace halvorix::plist {

// Base-10 integer with an optional sign; surrounding white space is ignored.
Result<std::int64_t> parseInteger(std::string_view text);
// Decimal floating-point number; surrounding white space is ignored.
Result<double> parseReal(std::string_view text);
// RFC 3339 time; surrounding white space is ignored.
Result<Time> parseDate(std::string_view text);
// Standard Base64 with required "=" padding; spaces, tabs, carriage returns and line feeds
// anywhere are ignored.
Result<Bytes> parseData(std::string_view text);

}  // namespace halvorix::plist
