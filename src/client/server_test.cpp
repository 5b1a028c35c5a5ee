#include "client/server.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace halvorix::client {
namespace {

constexpr const char* kMustBeJust = "the Halvorix address must be just https://host";
constexpr const char* kMustStart = "the Halvorix address must start with https://";

TEST(ParseServer, Accepted) {
  struct Case {
    const char* input;
    const char* server;
    const char* hostPort;
    const char* path;
  };
  const Case cases[] = {
      {"example.com", "https://example.com", "example.com", ""},
      {"  https://example.com/ \n", "https://example.com", "example.com", ""},
      {"\xc2\xa0" "example.com/\xc2\x85", "https://example.com", "example.com", ""},  // no-break space, NEL
      {"example.com///", "https://example.com", "example.com", ""},
      {"HTTPS://Example.com", "https://Example.com", "Example.com", ""},
      {"https://example.com:8443", "https://example.com:8443", "example.com:8443", ""},
      {"https://example.com/base/", "https://example.com/base", "example.com", "/base"},
      {"https://example.com/a/b//", "https://example.com/a/b", "example.com", "/a/b"},
      {"https://example.com/a%20b", "https://example.com/a%20b", "example.com", "/a%20b"},
      {"http://localhost:8080", "http://localhost:8080", "localhost:8080", ""},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000", "127.0.0.1:3000", ""},
      {"http://127.9.9.9", "http://127.9.9.9", "127.9.9.9", ""},
      {"http://[::1]:8080", "http://[::1]:8080", "[::1]:8080", ""},
      {"localhost:9000", "https://localhost:9000", "localhost:9000", ""},
      {"https://bücher.example", "https://bücher.example", "bücher.example", ""},
      {"https://[fe80::1%25en0]:8443", "https://[fe80::1%25en0]:8443", "[fe80::1%25en0]:8443", ""},
  };
  for (const Case& c : cases) {
    auto address = ParseServer(c.input);
    ASSERT_TRUE(address) << c.input << ": " << address.error().Text();
    EXPECT_EQ(address->String(), c.server) << c.input;
    EXPECT_EQ(address->HostPort(), c.hostPort) << c.input;
    EXPECT_EQ(address->Path, c.path) << c.input;
  }
}

TEST(ParseServer, Refused) {
  struct Case {
    const char* input;
    std::string text;
  };
  const Case cases[] = {
      {"", std::string("give the Halvorix address, e.g. ") + build::kDefaultServer},
      {" \t\n", std::string("give the Halvorix address, e.g. ") + build::kDefaultServer},
      {"https://", R"("https://" is not a web address)"},
      {"https:// ", R"("https://" is not a web address)"},
      {"exa mple.com", R"("https://exa mple.com" is not a web address)"},
      {"https://example.com:99999", R"("https://example.com:99999" is not a web address)"},
      {"file:///etc/passwd", R"("file:///etc/passwd" is not a web address)"},
      {"https://user@example.com", kMustBeJust},
      {"https://user:secret@example.com", kMustBeJust},
      {"https://@example.com", kMustBeJust},
      {"https://example.com/?a=1", kMustBeJust},
      {"https://example.com/?", kMustBeJust},
      {"https://example.com/#x", kMustBeJust},
      {"https://example.com#", kMustBeJust},
      {"http://example.com", kMustStart},
      {"http://LOCALHOST", kMustStart},
      {"http://localhost.", kMustStart},
      {"http://10.0.0.1", kMustStart},
      {"http://[::2]", kMustStart},
      {"ftp://example.com", kMustStart},
      {"gopher://example.com", kMustStart},
      // A host must be reached as it is stored: no percent escapes, no broken UTF-8.
      {"sd%2541b.example", R"("https://sd%2541b.example" is not a web address)"},
      {"https://sd%41b.example", R"("https://sd%41b.example" is not a web address)"},
      {"https://example.com%2f.evil", R"("https://example.com%2f.evil" is not a web address)"},
      {"http://127.0.0.1%2500", R"("http://127.0.0.1%2500" is not a web address)"},
      {"https://[fe80::1%25en%2530]", R"("https://[fe80::1%25en%2530]" is not a web address)"},
      {"https://bad\xff.example", R"("https://bad\xff.example" is not a web address)"},
      // A slash too many: the parser takes what follows as the host, which must pass too.
      {"/a\xebpi/v1", R"("https:///a\xebpi/v1" is not a web address)"},
      {"M\xc2\xa0:/", R"("https://M\u00a0:/" is not a web address)"},
      {"/[f0::1%25n0:1%25n0]/", R"("https:///[f0::1%25n0:1%25n0]/" is not a web address)"},
      {"https://[f0::1%25n0:1]", R"("https://[f0::1%25n0:1]" is not a web address)"},
      {"https://cut\xc3.example/path", R"("https://cut\xc3.example/path" is not a web address)"},
  };
  for (const Case& c : cases) {
    auto address = ParseServer(c.input);
    ASSERT_FALSE(address) << c.input << " gave " << address->String();
    EXPECT_EQ(address.error().Text(), c.text) << c.input;
  }
}

TEST(IsLoopback, Hosts) {
  for (const char* host : {"localhost", "127.0.0.1", "127.255.255.254", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(isLoopback(host)) << host;
  }
  for (const char* host : {"LOCALHOST", "Localhost", "localhost.", "example.com", "128.0.0.1", "10.0.0.1", "::",
                           "::2", "[::1]", "127.0.0.1.example.com", "", "0x7f.1"}) {
    EXPECT_FALSE(isLoopback(host)) << host;
  }
}

TEST(CheckPath, Rule) {
  for (const char* path : {"/api/v1/agents/report", "/api/v1/agents/scan", "/api/v1/x/y"}) {
    EXPECT_TRUE(checkPath(path)) << path;
  }
  struct Case {
    const char* path;
    const char* text;
  };
  const Case refused[] = {
      {"/api/v2/x", R"(unexpected report path "/api/v2/x" from Halvorix)"},
      {"/api/v1/../x", R"(unexpected report path "/api/v1/../x" from Halvorix)"},
      {"/api/v1/x?y=1", R"(unexpected report path "/api/v1/x?y=1" from Halvorix)"},
      {"/api/v1/x#y", R"(unexpected report path "/api/v1/x#y" from Halvorix)"},
      {"/api/v1\\x", R"(unexpected report path "/api/v1\\x" from Halvorix)"},
      {"/api/v1/a\\b", R"(unexpected report path "/api/v1/a\\b" from Halvorix)"},
      {"api/v1/x", R"(unexpected report path "api/v1/x" from Halvorix)"},
      {"/api/v1", R"(unexpected report path "/api/v1" from Halvorix)"},
      {"", R"(unexpected report path "" from Halvorix)"},
      {"https://evil.example/api/v1/x", R"(unexpected report path "https://evil.example/api/v1/x" from Halvorix)"},
  };
  for (const Case& c : refused) {
    auto r = checkPath(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

TEST(EscapePath, EncodesWhatCannotStandInAPath) {
  EXPECT_EQ(escapePath("/api/v1/agents/report"), "/api/v1/agents/report");
  EXPECT_EQ(escapePath("/api/v1/a b"), "/api/v1/a%20b");
  EXPECT_EQ(escapePath("/api/v1/x\r\nHost: evil"), "/api/v1/x%0D%0AHost:%20evil");
  // A percent sign from the service is taken literally, so "%2e%2e" cannot climb out.
  EXPECT_EQ(escapePath("/api/v1/%2e%2e/admin"), "/api/v1/%252e%252e/admin");
  EXPECT_EQ(escapePath("/a%20b/%zz", /*keepEscapes=*/true), "/a%20b/%25zz");
  EXPECT_EQ(escapePath("/caf\xc3\xa9"), "/caf%C3%A9");
}

}  // namespace
}  // namespace halvorix::client
