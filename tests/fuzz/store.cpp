// The store's files as they may be found on disk: agent.json, scanner.json and status.json
// (JSON records), enrol.ini and device.token. A record read and written again reads back as the
// same record: parse-format-parse is stable.
#include "base/strings.h"
#include "config/pending.h"
#include "config/scanner.h"
#include "config/store.h"
#include "fuzz_check.h"
#include "status/status.h"

using namespace halvorix;

namespace {

template <typename Record>
void CheckRoundTrip(const JsonDoc& doc, Result<Record> (*decode)(const JsonDoc&)) {
  auto record = decode(doc);
  if (!record) return;
  const std::string first = EncodeIndented(ToJson(*record));
  FUZZ_CHECK(fuzz::IsValidUtf8(first));
  auto reparsed = ParseJson(first);
  FUZZ_CHECK(reparsed.has_value());
  auto again = decode(*reparsed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(EncodeIndented(ToJson(*again)) == first);
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto doc = ParseJson(text)) {
    CheckRoundTrip<config::Config>(*doc, config::ConfigFromJson);
    CheckRoundTrip<config::Scanner>(*doc, config::ScannerFromJson);
    CheckRoundTrip<status::Status>(*doc, status::StatusFromJson);
  }

  // enrol.ini: what SavePending writes from a read file reads back the same, for values that a
  // line can carry as they are (one line, no white space or quotes at either end).
  const config::Pending pending = config::parsePending(text);
  auto writable = [](const std::string& value) {
    return value.size() < 60000 && value.find_first_of("\r\n") == std::string::npos && TrimSpace(value) == value &&
           !value.starts_with('"') && !value.ends_with('"');
  };
  if (writable(pending.Server) && writable(pending.Token)) {
    const config::Pending again = config::parsePending(config::formatPending(pending.Server, pending.Token));
    FUZZ_CHECK(again.Server == pending.Server);
    FUZZ_CHECK(again.Token == pending.Token);
  }

  // device.token: the token is the file without surrounding white space.
  const std::string_view token = TrimSpace(text);
  FUZZ_CHECK(token.empty() || (token.data() >= text.data() && token.data() + token.size() <= text.data() + text.size()));
  FUZZ_CHECK(TrimSpace(token) == token);
  return 0;
}
