// The readers of the macOS tools' outputs: whatever a tool prints, they return only what they
// could establish, and what they return encodes as valid JSON.
#include "collect/darwin_parse.h"
#include "fuzz_check.h"
#include "base/strings.h"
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

  // A weakened System Integrity Protection never reads as on.
  if (collect::parseCsrutil(text) == true) FUZZ_CHECK(text.find("disabled") == std::string_view::npos);

  if (auto admins = collect::parseAdminGroup(text)) {
    for (const std::string& name : *admins) {
      FUZZ_CHECK(!name.empty());
      FUZZ_CHECK(name != "root");
    }
  }
  if (auto lock = collect::parseScreenLock(text)) fuzz::CheckEncodes(report::ToJson(*lock));

  if (auto xprotect = collect::parseXProtectVersion(text)) {
    FUZZ_CHECK(!xprotect->version.empty());
    FUZZ_CHECK(TrimSpace(xprotect->version) == xprotect->version);
    report::AntimalwareProduct product;
    product.SignatureVersion = xprotect->version;
    if (xprotect->installed) {
      auto again = ParseRFC3339(FormatRFC3339(*xprotect->installed));
      FUZZ_CHECK(again.has_value());
      FUZZ_CHECK(again->time == *xprotect->installed);
      product.SignaturesUpdated = report::Time(*xprotect->installed);
    }
    fuzz::CheckEncodes(report::ToJson(product));
  }

  const std::string user = collect::parseConsoleUser(text);
  FUZZ_CHECK(user != "root");
  return 0;
}
