// Text helpers: white space (ASCII and the Unicode spaces and separators) and lower case.
#include <gtest/gtest.h>

#include "base/strings.h"

namespace halvorix {
namespace {

TEST(StringsTest, TrimSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  On  ", "On"},
      {"\u00a0value\u0085", "value"},
      {"\u00a0 \u00a0", ""},
      {"a b", "a b"},
      {"\xc2", "\xc2"},  // a lone lead byte is not a space
      {"x\xc2\xa0", "x"},
      {"\u2003Numbers\u3000", "Numbers"},  // em space and ideographic space from a pasted name
      {"\u2028a\u205f", "a"},
      {"\u200bzero-width\u200b", "\u200bzero-width\u200b"},  // not white space
      {"\xe3\x80", "\xe3\x80"},  // a cut-off character is kept
      {"\u1680ogham\u2029", "ogham"},
      {"\u2007figure\u202f", "figure"},
      {"\u180evowel separator\ufeff", "\u180evowel separator\ufeff"},  // format characters, not spaces
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.out) << c.in;
}

TEST(StringsTest, Fields) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"  en0  up\t1500\n", {"en0", "up", "1500"}},
      {"a\u00a0b\u0085c", {"a", "b", "c"}},
      {"caf\xc3\xa9 ok", {"café", "ok"}},
      {"one\u3000two\u2002three", {"one", "two", "three"}},
      {"x\u1680y\u2029z", {"x", "y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.in), c.out) << c.in;
}

TEST(StringsTest, ToLowerAndContains) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"FileVault Is ON", "filevault is on"},
      {"ÉCOLE ÀÖØÞ ß", "école àöøþ ß"},
      {"ŁÓDŹ Ÿ", "łódź ÿ"},
      {"ΑΘΗΝΑ", "αθηνα"},
      {"МОСКВА ЁЖ", "москва ёж"},
      {"İ", "i"},
      {"日本 \xff", "日本 \xff"},  // others and invalid bytes kept
      // Every script, not only the common European alphabets.
      {"Ấp Bắc", "ấp bắc"},
      {"Ǆ ǅ ǆ", "ǆ ǆ ǆ"},
      {"Ά Έ Ώ", "ά έ ώ"},
      {"ＦＵＬＬ", "ｆｕｌｌ"},
      {"ԱՐՄ", "արմ"},
      {"ᏣᎳᎩ", "ꮳꮃꭹ"},
      {"\U00010400", "\U00010428"},  // four bytes in UTF-8
      {"ẞ", "ß"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToLower(c.in), c.out) << c.in;
  EXPECT_TRUE(Contains("Encryption Type: AES-XTS", "AES"));
  EXPECT_TRUE(Contains("x", ""));
  EXPECT_FALSE(Contains("aes", "AES"));
}

}  // namespace
}  // namespace halvorix
