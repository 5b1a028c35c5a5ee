// The readers of the macOS tools' outputs: whatever a tool prints, they return only what they
// could establish, and what they return encodes as valid JSON.
#include "collect/darwin_parse.h"
#include "fuzz_check.h"
#include "report/report.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  const collect::SwVers sw = collect::parseSwVers(text);
  fuzz::CheckEncodes(Json{sw.name, sw.version, sw.build});

  if (auto hardware = collect::parseHardware(text)) fuzz::CheckEncodes(Json{hardware->model, hardware->serial});

  if (auto boot = collect::parseBootTime(text)) {
    auto again = ParseRFC3339(FormatRFC3339(*boot));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->time == *boot);
  }

  fuzz::CheckEncodes(report::ToJson(collect::parseFileVault(text)));
  (void)collect::parseFirewallState(text);
  (void)collect::parseOnOff(text);

  const std::string_view status = collect::csrutilStatusLine(text);
  FUZZ_CHECK(status.empty() || (status.data() >= text.data() && status.data() + status.size() <= text.data() + text.size()));

  if (auto admins = collect::parseAdminGroup(text)) {
    for (const std::string& name : *admins) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(name != "root");
    }
  }
  if (auto lock = collect::parseScreenLock(text)) fuzz::CheckEncodes(report::ToJson(*lock));

  const std::string user = collect::parseConsoleUser(text);
  FUZZ_CHECK(user != "root");
  return 0;
}
