/*
 * Runs IsWebAddress over a table of texts and expected verdicts, covering other schemes, paths,
 * options, blanks, control characters and schemes with nothing after them.
 */
#include "tray/web_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorix::tray {
namespace {

TEST(IsWebAddressTest, OnlyHttpAndHttps) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://app.halvorix.com", true},
      {"http://localhost:8080/x?y=1", true},
      {"HTTPS://APP.HALVORIX.COM", true},
      {"https://", false},
      {"http://", false},
      {"", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"smb://server/share", false},
      {"/usr/bin/xterm", false},
      {"-h", false},
      {"--help https://x", false},
      {" https://x", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {std::string("https://a\0b", 11), false},
      {"https:/x", false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(IsWebAddress(text), want);
  }
}

}  // namespace
}  // namespace halvorix::tray
