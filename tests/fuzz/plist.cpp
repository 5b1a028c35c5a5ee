// Property lists from disk and tool output: the reader, its scalar converters, and what the
// collectors take from a list (an application's Info.plist, update settings, install history).
#include "collect/apps.h"
#include "collect/updates.h"
#include "fuzz_check.h"
#include "plist/convert.h"
#include "plist/decode.h"
#include "report/report.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto value = plist::Decode(text)) {
    FUZZ_CHECK(!value->IsNone());
    if (const plist::Dict* dict = value->AsDict()) {
      fuzz::CheckEncodes(report::ToJson(collect::appFromInfoPlist(*dict, "/Applications/X.app", "system")));
      (void)collect::softwareUpdateSettings(dict);
    }
    const collect::UpdateHistory history = collect::installHistory(*value);
    if (!IsZero(history.last_os_update)) {
      FUZZ_CHECK(!FormatRFC3339(history.last_os_update).empty());
    }
    if (!IsZero(history.last_security_data_update)) {
      FUZZ_CHECK(!FormatRFC3339(history.last_security_data_update).empty());
    }
  }

  // The converters see an element's character data.
  (void)plist::parseInteger(text);
  (void)plist::parseReal(text);
  (void)plist::parseData(text);
  if (auto date = plist::parseDate(text)) {
    auto again = plist::parseDate(FormatRFC3339(*date));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *date);
  }
  return 0;
}
