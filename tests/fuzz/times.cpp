// RFC 3339 times and durations as files, answers and flags carry them: whatever is accepted is
// written back in the same notation and reads back as the same value.
#include "base/times.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto parsed = ParseRFC3339(text)) {
    for (std::chrono::seconds offset : {parsed->offset, std::chrono::seconds(0)}) {
      const std::string written = FormatRFC3339(parsed->time, offset);
      auto again = ParseRFC3339(written);
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->time == parsed->time);
      FUZZ_CHECK(again->offset == offset);
    }
    FUZZ_CHECK(!FormatLogTime(parsed->time).empty());
    (void)FormatRFC3339(TruncateToSeconds(parsed->time));
    (void)FormatRFC3339(TruncateToMilliseconds(parsed->time));
  }

  if (auto duration = ParseDuration(text)) {
    const std::string written = FormatDuration(*duration);
    auto again = ParseDuration(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *duration);
  }
  return 0;
}
