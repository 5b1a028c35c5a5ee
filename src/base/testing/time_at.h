// Test helper: the instant an RFC 3339 text names, for writing expected times as text.
#pragma once

#include "base/times.h"

namespace halvorix::testing {

inline Time At(const char* text) { return ParseRFC3339(text).value().time; }

}  // namespace halvorix::testing
