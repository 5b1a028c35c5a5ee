// Shared pieces of the fuzz targets: a check that stops the run loudly, and UTF-8 validity.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/quote.h"

// A failed check aborts: libFuzzer keeps the input as a crash, the replay test fails.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace halvorix::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline bool IsValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    if (!c.valid) return false;
    pos += c.length;
  }
  return true;
}

// What the system writes from a value is valid UTF-8 and valid JSON, whatever went in.
inline void CheckEncodes(const Json& value) {
  const std::string compact = EncodeCompact(value);
  FUZZ_CHECK(IsValidUtf8(compact));
  FUZZ_CHECK(ParseJson(compact).has_value());
  const std::string indented = EncodeIndented(value);
  FUZZ_CHECK(IsValidUtf8(indented));
  FUZZ_CHECK(ParseJson(indented).has_value());
}

// Splits input at NUL bytes: several texts out of one input (flag words, parser arguments).
inline std::vector<std::string> SplitAtNul(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = text.find('\0', start);
    parts.emplace_back(text.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return parts;
    start = nul + 1;
  }
}

}  // namespace halvorix::fuzz
