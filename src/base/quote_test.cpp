// Quote follows Go's %q.
#include <gtest/gtest.h>

#include "base/quote.h"

namespace halvorix {
namespace {

using namespace std::string_literals;

TEST(QuoteTest, MatchesGoQuote) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\t\r\a\b\f\v", R"("\n\t\r\a\b\f\v")"},
      {"\0x"s, R"("\x00x")"},
      {"\x01\x1f\x7f", R"("\x01\x1f\x7f")"},
      {"bad \xff byte", R"("bad \xff byte")"},
      {"\xc3", R"("\xc3")"},                           // cut-off sequence
      {"\xc0\x80", R"("\xc0\x80")"},                   // over-long NUL
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},           // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},   // beyond U+10FFFF
      {"\xe6\x97\xa5x\xe6\x97", "\"日x\\xe6\\x97\""},  // good then truncated
      {"café", R"("café")"},
      {"日本", R"("日本")"},
      {"😀", R"("😀")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD prints as itself
      {"no\u00a0break", R"("no\u00a0break")"},
      {"soft\u00adhyphen", R"("soft\u00adhyphen")"},
      {"\u0085", R"("\u0085")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"\u2028", R"("\u2028")"},
      {"\ufeff", R"("\ufeff")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\u061c", R"("\u061c")"},
      {"tag\U000E0041", R"("tag\U000e0041")"},
      {"\ufdd0\U0001FFFF", R"("\ufdd0\U0001ffff")"},
      {"e\u0301", "\"e\u0301\""},  // a combining accent prints
      // Unassigned code points are escaped; assigned ones of any plane print.
      {"\u0378x\u0380", R"("\u0378x\u0380")"},
      {"\U000E01F0", R"("\U000e01f0")"},
      {"\U0010FFFD", R"("\U0010fffd")"},  // private use
      {"\u180e", R"("\u180e")"},
      {"\u1680", R"("\u1680")"},
      {"\U00030000\U0001F7E0", "\"\U00030000\U0001F7E0\""},
      {"Ấp", R"("Ấp")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

TEST(EscapeControlsTest, QuoteEscapesWithoutTheQuotes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain \"text\" with a back\\slash", "plain \"text\" with a back\\slash"},
      {"line\nbreak\r\n", R"(line\nbreak\r\n)"},
      {"\x1b[31mred\x1b]0;title\a", R"(\x1b[31mred\x1b]0;title\a)"},
      {"\0\x7f\u0085"s, R"(\x00\x7f\u0085)"},
      {"bad \xff byte", R"(bad \xff byte)"},
      {"right\u202eto left", R"(right\u202eto left)"},
      {"Caf\u00e9 \u65e5\u672c \U0001F600", "Caf\u00e9 \u65e5\u672c \U0001F600"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.out;
  // Nothing is escaped twice: what Quote or EscapeControls gave stays as it is.
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControls(c.out), c.out);
    EXPECT_EQ(EscapeControls(Quote(c.in)), Quote(c.in));
  }
}

}  // namespace
}  // namespace halvorix
