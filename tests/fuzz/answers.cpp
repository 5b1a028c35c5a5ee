// The service's answers: the records of each operation, and failed answers turned into errors.
// Whatever the service sends, the error text is one line of valid UTF-8 without control
// characters and of bounded size.
#include "client/api_error.h"
#include "client/records.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto doc = ParseJson(text)) {
    (void)client::EnrolledFromJson(*doc);
    (void)client::AcceptedFromJson(*doc);
    (void)client::ScannerConfigFromJson(*doc);
    (void)client::ScanAcceptedFromJson(*doc);
  }

  for (int status : {400, 302, 503}) {
    const client::APIError api = client::apiError(status, "", text);
    const std::string message = api.Text();
    FUZZ_CHECK(fuzz::IsValidUtf8(message));
    FUZZ_CHECK(api.Message.size() <= client::kServiceTextMax + 3);
    FUZZ_CHECK(api.Code.size() <= client::kServiceTextMax + 3);
    for (std::size_t pos = 0; pos < message.size();) {
      const Utf8Char c = DecodeUtf8(message, pos);
      FUZZ_CHECK(c.rune >= 0x20 && c.rune != 0x7f && !(c.rune >= 0x80 && c.rune <= 0x9f));
      pos += c.length;
    }
  }
  return 0;
}
