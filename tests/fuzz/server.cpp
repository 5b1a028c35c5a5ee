// Service addresses as users type them, and paths the service hands out. An accepted address
// written out and read again is the same address.
#include "client/server.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  if (auto server = client::ParseServer(text)) {
    const std::string written = server->String();
    FUZZ_CHECK(fuzz::IsValidUtf8(written));
    auto again = client::ParseServer(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->String() == written);
    FUZZ_CHECK(again->Scheme == server->Scheme && again->Host == server->Host && again->Port == server->Port &&
               again->Path == server->Path);
    (void)client::isLoopback(server->Host);
  }
  (void)client::isLoopback(text);

  if (client::checkPath(text)) {
    FUZZ_CHECK(text.starts_with("/api/v1/"));
    FUZZ_CHECK(text.find("..") == std::string_view::npos);
  }
  for (bool keep : {false, true}) {
    const std::string escaped = client::escapePath(text, keep);
    for (unsigned char c : escaped) FUZZ_CHECK(c > 0x20 && c < 0x7f && c != '?' && c != '#');
  }
  return 0;
}
