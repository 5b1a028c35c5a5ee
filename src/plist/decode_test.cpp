/*
 * Exercises Decode on inline documents and on fixture files, then the Bool and String accessors.
 * Two parameterized suites hold the inline cases: one compares the whole decoded tree, the other
 * the error text. The fixture tests read files from testdata and check chosen entries, encodings
 * and markup. Two more tests decode prefixes of a fixture, to show that cut-off input gives either
 * an error or the complete value. No test depends on another's result.
 */
#include "plist/decode.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace halvorix::plist {
namespace {

// Binary mode keeps CR bytes and UTF-16 data unchanged on platforms that translate line ends. A
// file that cannot be opened gives an empty string, which Decode reports as "plist: no root
// value". Paths are relative, so the tests must run from the directory that holds testdata.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Adds the declaration, DOCTYPE and <plist> element of a usual file. Cases that pass a bare
// element instead show that the wrapper is optional.
std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// sys_days is midnight UTC of the given day, so adding hours, minutes and seconds involves no
// local time zone.
Time utc(int y, int mo, int d, int h, int mi, int s) {
  using namespace std::chrono;
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

// `name` becomes part of the test's name, so it must be unique within the suite and use only
// letters, digits and underscores, as GoogleTest requires.
struct GoodCase {
  std::string name;
  std::string input;
  Value want;
};

class DecodeGood : public testing::TestWithParam<GoodCase> {};

TEST_P(DecodeGood, Decodes) {
  auto got = Decode(GetParam().input);
  ASSERT_TRUE(got) << got.error().Text();
  // Compares the complete tree, so an extra, missing or reordered array element fails as well as a
  // wrong scalar.
  EXPECT_EQ(*got, GetParam().want);
}

// Some rules are easy to break here. Strings and keys keep their white space, while numbers, dates
// and data ignore it around them. An end tag closes the current element whatever its name, so
// </strin> ends a <string>. References that name no character stay as written: 0, the surrogate
// D800 and 1114112, which is one past the last code point, 1114111. &#233; and the Latin-1 byte E9
// both become the UTF-8 bytes C3 A9. Nothing after the first value is read, so even malformed
// markup there does no harm.
INSTANTIATE_TEST_SUITE_P(
    Plist, DecodeGood,
    testing::Values(
        GoodCase{"BareString", "<string>hello</string>", Value("hello")},
        GoodCase{"StringKeepsSpaces", wrap("<string> a </string>"), Value(" a ")},
        GoodCase{"StringOnlySpaces", "<string> \n\t </string>", Value(" \n\t ")},
        GoodCase{"EmptyString", "<string/>", Value("")},
        GoodCase{"IntegerTrimmed", wrap("<integer> 42 </integer>"), Value(42)},
        GoodCase{"IntegerSigned", "<integer>-9223372036854775808</integer>", Value(INT64_MIN)},
        GoodCase{"IntegerPlus", "<integer>+7</integer>", Value(7)},
        GoodCase{"Real", "<real>\n0.5\n</real>", Value(0.5)},
        GoodCase{"RealWhole", "<real>388</real>", Value(388.0)},
        GoodCase{"RealExponent", "<real>-1.25e3</real>", Value(-1250.0)},
        GoodCase{"True", "<true/>", Value(true)},
        GoodCase{"False", "<false/>", Value(false)},
        GoodCase{"TrueContentSkipped", "<true>no<x>y</x></true>", Value(true)},
        GoodCase{"Date", "<date> 2019-09-30T20:36:29Z </date>", Value(utc(2019, 9, 30, 20, 36, 29))},
        GoodCase{"DateDistantFuture", "<dict><key>Expires</key><date>4001-01-01T00:00:00Z</date></dict>",
                 Value(Dict{{"Expires", Value(Time::max())}})},
        GoodCase{"DateOffset", "<date>2019-09-30T22:36:29+02:00</date>", Value(utc(2019, 9, 30, 20, 36, 29))},
        GoodCase{"Data", "<data>aGVsbG8=</data>", Value(Bytes{'h', 'e', 'l', 'l', 'o'})},
        GoodCase{"DataOverLines", wrap("<data>\n\t\taGVs\r\n\t\tbG8h\n\t</data>"),
                 Value(Bytes{'h', 'e', 'l', 'l', 'o', '!'})},
        GoodCase{"DataEmpty", "<data></data>", Value(Bytes{})},
        GoodCase{"EmptyArray", wrap("<array/>"), Value(Array{})},
        GoodCase{"EmptyArrayOpenClose", wrap("<array>\n</array>"), Value(Array{})},
        GoodCase{"EmptyDict", wrap("<dict></dict>"), Value(Dict{})},
        GoodCase{"ArrayOrder", "<array><integer>2</integer><string>x</string><true/><integer>1</integer></array>",
                 Value(Array{Value(2), Value("x"), Value(true), Value(1)})},
        GoodCase{"KeyNotTrimmed", "<dict><key> a b </key><string>v</string></dict>", Value(Dict{{" a b ", Value("v")}})},
        GoodCase{"SecondKeyReplacesFirst", "<dict><key>a</key><key>b</key><true/></dict>", Value(Dict{{"b", Value(true)}})},
        GoodCase{"RepeatedKeyOverwrites", "<dict><key>a</key><integer>1</integer><key>a</key><integer>2</integer></dict>",
                 Value(Dict{{"a", Value(2)}})},
        GoodCase{"PendingKeyAtEndDropped", "<dict><key>a</key><true/><key>b</key></dict>", Value(Dict{{"a", Value(true)}})},
        GoodCase{"TextBetweenDictEntriesIgnored", "<dict>junk<key>a</key>more<false/>tail</dict>",
                 Value(Dict{{"a", Value(false)}})},
        GoodCase{"Nested", wrap("<dict><key>list</key><array><dict><key>n</key><integer>1</integer></dict></array></dict>"),
                 Value(Dict{{"list", Value(Array{Value(Dict{{"n", Value(1)}})})}})},
        GoodCase{"EntityAndCharacterReferences", "<string>a &amp; b &lt;c&gt; &quot;&apos; &#65;&#x42;&#233;</string>",
                 Value("a & b <c> \"' AB\xc3\xa9")},
        GoodCase{"CdataJoined", "<string>a<![CDATA[<b> & ]]>c</string>", Value("a<b> & c")},
        GoodCase{"CommentAndPiInsideIgnored", "<string>a<!-- note -->b<?pi data?>c</string>", Value("abc")},
        GoodCase{"CommentInsideInteger", "<integer>4<!-- x -->2</integer>", Value(42)},
        GoodCase{"CdataInKey", "<dict><key><![CDATA[k&]]></key><string>v</string></dict>", Value(Dict{{"k&", Value("v")}})},
        GoodCase{"NamespacePrefixesIgnored",
                 "<p:plist xmlns:p=\"urn:x\"><p:dict><p:key>a</p:key><p:string>v</p:string></p:dict></p:plist>",
                 Value(Dict{{"a", Value("v")}})},
        GoodCase{"UndeclaredPrefixIgnored", "<q:string>v</q:string>", Value("v")},
        GoodCase{"AttributesIgnored", "<plist version=\"9\"><string id=\"1\" xml:space=\"default\">v</string></plist>",
                 Value("v")},
        GoodCase{"StopsAfterFirstValue", wrap("<string>first</string><string>second</string>"), Value("first")},
        GoodCase{"TrailingMalformedContentNotExamined", "<plist><string>ok</string></plist><foo></bar>&bogus;<",
                 Value("ok")},
        GoodCase{"TrailingUnknownElementNotExamined", "<plist><true/><uid>1</uid></plist>", Value(true)},
        GoodCase{"LeadingCommentsAndPi", "<?xml version=\"1.0\"?><!-- c --><?pi x?><plist><false/></plist>", Value(false)},
        GoodCase{"Latin1Declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><string>caf\xe9</string>",
                 Value("caf\xc3\xa9")},
        GoodCase{"UnknownEntityKeptAsWritten", "<string>a &bogus; b</string>", Value("a &bogus; b")},
        GoodCase{"StrayAmpersandKept", "<string>a & b</string>", Value("a & b")},
        GoodCase{"AmpersandsAtTheEdges", "<string>&R&D&</string>", Value("&R&D&")},
        GoodCase{"ReferencesAfterAnUnknownOne", "<string>&bogus; &amp; &lt;x&gt; &#65;</string>",
                 Value("&bogus; & <x> A")},
        GoodCase{"ReferencesAfterAMismatchedTag",
                 "<array><string>a</strin><string>Q&amp;A &quot;x&quot; &apos;</string></array>",
                 Value(Array{Value("a"), Value("Q&A \"x\" '")})},
        GoodCase{"ReferencesToNoCharacterKept", "<string>&#0;&#xD800;&#1114112;&#;&#x;&#65</string>",
                 Value("&#0;&#xD800;&#1114112;&#;&#x;&#65")},
        GoodCase{"AmpersandsInKeysAndAttributes", "<dict id=\"a&b\"><key>R&D</key><string>&c</string></dict>",
                 Value(Dict{{"R&D", Value("&c")}})},
        GoodCase{"TextBeforeTheRootSkipped", "junk<plist><string>x</string></plist>", Value("x")},
        GoodCase{"TextAroundTheDeclarationSkipped",
                 "garbage\n<?xml version=\"1.0\"?>\nmore\n<!DOCTYPE plist>stray & text<plist><true/></plist>",
                 Value(true)},
        GoodCase{"MismatchedEndTagTolerated", "<array><string>a</strin><string>b</string></array>",
                 Value(Array{Value("a"), Value("b")})}),
    [](const auto& info) { return info.param.name; });

// `input` is a std::string and not a C string because the binary case contains a zero byte; its
// length, 22, is passed explicitly for the same reason.
struct BadCase {
  std::string name;
  std::string input;
  std::string want;  // the exact error text, or its start when it ends in "*"
};

class DecodeBad : public testing::TestWithParam<BadCase> {};

TEST_P(DecodeBad, Fails) {
  auto got = Decode(GetParam().input);
  ASSERT_FALSE(got) << "decoded without error";
  const std::string& want = GetParam().want;
  // The star stands for text that is not pinned down. "parsing time *" compares just the first 13
  // characters, and the full message is printed if they differ. An error shorter than that simply
  // compares unequal, since substr stops at the end of the text.
  if (!want.empty() && want.back() == '*') {
    EXPECT_EQ(got.error().Text().substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << got.error().Text();
  } else {
    EXPECT_EQ(got.error().Text(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plist, DecodeBad,
    testing::Values(
        BadCase{"Empty", "", "plist: no root value"},
        BadCase{"OnlyWhiteSpace", " \n", "plist: no root value"},
        BadCase{"EmptyPlistElement", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"/>\n",
                "plist: no root value"},
        BadCase{"EmptyPlistOpenClose", wrap(""), "plist: no root value"},
        BadCase{"OnlyComments", "<!-- nothing --><?pi?>", "plist: no root value"},
        BadCase{"NotXml", "hello world", "plist: no root value"},
        BadCase{"BinaryPlist", std::string("bplist00\xd1\x01\x02_\x10\x0fhello\x00\x08\x0b", 22),
                "plist: no root value"},
        BadCase{"BrokenStartTag", "<?xml version=\"1.0\"?>\n\n<1plist>", "plist: xml syntax error on line 3: *"},
        BadCase{"IntegerHex", "<integer>0x10</integer>", "parsing integer \"0x10\": invalid syntax"},
        BadCase{"IntegerEmpty", "<integer/>", "parsing integer \"\": invalid syntax"},
        BadCase{"IntegerFraction", "<integer>1.5</integer>", "parsing integer \"1.5\": invalid syntax"},
        BadCase{"IntegerOverflow", "<integer>9223372036854775808</integer>",
                "parsing integer \"9223372036854775808\": value out of range"},
        BadCase{"RealWord", "<real>abc</real>", "parsing real \"abc\": invalid syntax"},
        BadCase{"RealOverflow", "<real>1e999</real>", "parsing real \"1e999\": value out of range"},
        BadCase{"DateNotRfc3339", "<date>2019-09-30 20:36:29</date>",
                "parsing time \"2019-09-30 20:36:29\" as RFC 3339: invalid format"},
        BadCase{"DateNoZone", "<date>2019-09-30T20:36:29</date>", "parsing time *"},
        BadCase{"DataBadCharacter", "<data>aGV*bG8=</data>", "illegal base64 data at input byte 3"},
        BadCase{"DataMissingPadding", "<data>aGVsbG8</data>", "illegal base64 data at input byte 7"},
        BadCase{"DataPaddingInside", "<data>aG==bG8=</data>", "illegal base64 data at input byte 2"},
        BadCase{"DictValueWithoutKey", "<dict><string>v</string><key>a</key><true/></dict>",
                "plist: dict value without a key"},
        BadCase{"ElementInsideString", "<string>a<b>bold</b></string>", "plist: unexpected <b> inside a scalar"},
        BadCase{"ElementInsideKey", "<dict><key>a<i/></key><true/></dict>", "plist: unexpected <i> inside a scalar"},
        BadCase{"UnknownElement", wrap("<uid>1</uid>"), "plist: unknown element <uid>"},
        BadCase{"UnknownElementWithChild", "<foo><bar/></foo>", "plist: unexpected <bar> inside a scalar"},
        BadCase{"KeyInsideArray", "<array><key>a</key></array>", "plist: unknown element <key>"},
        BadCase{"NestedPlistIsUnknown", "<array><plist/></array>", "plist: unknown element <plist>"},
        BadCase{"ErrorDeepInsideTree", "<dict><key>a</key><array><integer>x</integer></array></dict>",
                "parsing integer \"x\": invalid syntax"},
        BadCase{"TruncatedInsideArray", "<plist><array><string>a</string><str", "xml syntax error on line 1: unexpected end of input"},
        BadCase{"TruncatedInsideString", "<string>abc", "xml syntax error on line 1: unexpected end of input"},
        BadCase{"TruncatedAfterKey", "<plist version=\"1.0\">\n<dict>\n<key>a</key>\n", "xml syntax error on line *"},
        BadCase{"TruncatedInsideTrue", "<true>", "xml syntax error on line 1: unexpected end of input"}),
    [](const auto& info) { return info.param.name; });

// Decode wraps a tokenizer error met before the root. The wrapper's text must be the prefix plus
// the original text, and the original must stay reachable through Cause.
TEST(Decode, ErrorBeforeRootKeepsCause) {
  auto got = Decode("<1plist>");
  ASSERT_FALSE(got);
  ASSERT_TRUE(got.error().Cause());
  EXPECT_EQ(got.error().Text(), "plist: " + got.error().Cause().Text());
}

TEST(Decode, AppInfoFixture) {
  auto got = Decode(readFile("testdata/plist-app-info-scripteditor-applet.xml"));
  ASSERT_TRUE(got) << got.error().Text();
  // Find gives a null pointer for an absent key and String turns that into nullopt, so a missing
  // entry fails the comparison instead of being dereferenced.
  EXPECT_EQ(String(got->Find("CFBundleIdentifier")), "com.apple.ScriptEditor.id.Intelihide");
  EXPECT_EQ(String(got->Find("CFBundleShortVersionString")), "1.0");
  // Stored as the text "1": not a boolean.
  EXPECT_EQ(String(got->Find("LSBackgroundOnly")), "1");
  // Bool accepts booleans and integers but does not interpret text, so the string "1" gives
  // nullopt.
  EXPECT_EQ(Bool(got->Find("LSBackgroundOnly")), std::nullopt);
  EXPECT_EQ(Bool(got->Find("LSRequiresCarbon")), true);
  const Value* window = got->Find("WindowState");
  // Asserted first because the checks below dereference the pointer.
  ASSERT_NE(window, nullptr);
  // The expected type matters too: the divider positions are doubles and the log level is an
  // integer.
  EXPECT_EQ(*window->Find("positionOfDivider"), Value(388.0));
  EXPECT_EQ(*window->Find("bundlePositionOfDivider"), Value(0.0));
  EXPECT_EQ(*window->Find("eventLogLevel"), Value(2));
  EXPECT_EQ(Bool(window->Find("dividerCollapsed")), false);
  // The trailing space belongs to the value, since the text of a <string> is never trimmed.
  EXPECT_EQ(String(window->Find("savedFrame")), "503 56 700 672 0 0 1440 878 ");
  // AsString returns a pointer, so [0] yields the whole string and not its first character.
  EXPECT_EQ(got->Find("LSMinimumSystemVersionByArchitecture")->Find("x86_64")->AsString()[0], "10.6");
  // Counts the entries of the outer dict only; a nested dict such as WindowState counts as one.
  EXPECT_EQ(got->AsDict()->size(), 14u);
}

TEST(Decode, InstallHistoryFixtures) {
  auto chef = Decode(readFile("testdata/plist-installhistory-10.15-chef-without-clt.xml"));
  ASSERT_TRUE(chef) << chef.error().Text();
  // AsArray must be non-null before the size and elements are read through it, so this check and
  // the size check stop the test on failure.
  ASSERT_NE(chef->AsArray(), nullptr);
  ASSERT_EQ(chef->AsArray()->size(), 2u);
  const Value& first = chef->AsArray()->at(0);
  EXPECT_EQ(String(first.Find("displayName")), "Gatekeeper Configuration Data");
  EXPECT_EQ(String(first.Find("contentType")), "config-data");
  EXPECT_EQ(*first.Find("date"), Value(utc(2019, 9, 30, 20, 36, 29)));
  // Compares the nested array as a whole, so a second identifier would fail the check.
  EXPECT_EQ(*first.Find("packageIdentifiers"), Value(Array{Value("com.apple.pkg.GatekeeperConfigData.16U1873")}));

  auto grr = Decode(readFile("testdata/plist-installhistory-13.4.1-grr-excerpt-8space.xml"));
  ASSERT_TRUE(grr) << grr.error().Text();
  ASSERT_EQ(grr->AsArray()->size(), 3u);
  const Value& update = grr->AsArray()->at(0);
  EXPECT_EQ(String(update.Find("displayName")), "macOS 13.4.1");
  // An absent key gives a null pointer, not an empty Value.
  EXPECT_EQ(update.Find("packageIdentifiers"), nullptr);
  // Here the key is present with empty text. A missing key would give nullopt, which does not
  // equal "".
  EXPECT_EQ(String(grr->AsArray()->at(1).Find("displayVersion")), "");
  EXPECT_EQ(*grr->AsArray()->at(2).Find("date"), Value(utc(2024, 5, 8, 13, 13, 12)));
}

// An array whose first entries are complete must still fail as a whole. The message is searched
// and not compared in full because it also carries a line number.
TEST(Decode, TruncatedFixtureFailsWithoutPartialTree) {
  auto got = Decode(readFile("testdata/plist-installhistory-14.4-blog-excerpt-TRUNCATED.xml"));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("unexpected end of input"), std::string::npos) << got.error().Text();
}

// Documents that a byte-wise reading got wrong: each gives the value an XML reader gives, or an
// error, never another value.
TEST(Decode, EncodingAndMarkupFixtures) {
  // The expected tree for the encoding cases. Its characters take one, two, three and four bytes
  // in UTF-8, and U+1F600 lies above U+FFFF, so UTF-16 needs a surrogate pair for it.
  const Value info(Dict{{"CFBundleName", Value("R&D Caf\u00e9")},
                        {"Note", Value("\u65e5\u672c \U0001F600 <x>")},
                        {"Count", Value(7)}});
  struct Case {
    const char* file;
    std::optional<Value> want;  // nullopt: an error naming `error`
    // Read only when `want` is empty, so cases that expect a value leave it out.
    const char* error = "";
  };
  // The first six files must give the same tree whatever their byte order, unit size or use of a
  // byte order mark. The next two must end in an error that names the encoding, since replacing or
  // dropping the bad unit would give a different value without notice. The markup files cover text
  // that resembles markup, such as "]]>" inside a key or a string.
  const Case cases[] = {
      {"encoding-utf16le-bom.xml", info},
      {"encoding-utf16be-bom.xml", info},
      {"encoding-utf16le-declared-no-bom.xml", info},
      {"encoding-utf32le-bom.xml", info},
      {"encoding-utf32be-declared-no-bom.xml", info},
      {"encoding-utf8-bom.xml", info},
      {"encoding-utf16le-lone-surrogate.xml", std::nullopt, "plist: no character at byte 20 of UTF-16LE text"},
      {"encoding-utf16be-cut-off.xml", std::nullopt, "plist: cut-off character at the end of UTF-16BE text"},
      {"markup-cdata-end-in-text.xml", Value(Dict{{"a]]>b", Value("a]]>b")}, {"Many", Value("]]]]>&]]>x]]>")}})},
      {"markup-doctype-comment-in-subset.xml", Value("kept")},
      {"markup-doctype-subset-quotes-and-pi.xml", Value(Array{Value("kept"), Value(1)})},
      // Line ends as XML reads them, in CDATA too; a CR written as a reference stays.
      {"markup-cdata-line-ends.xml",
       Value(Dict{{"CDATA", Value("a\nb\nc\n\nd")}, {"Text", Value("x\ny\nz")}, {"Reference", Value("1\r2")}})},
  };
  for (const Case& c : cases) {
    auto got = Decode(readFile(std::string("testdata/") + c.file));
    if (!c.want) {
      // An unexpected success is compared as "a value", because a result that holds a value has no
      // error to read.
      EXPECT_EQ(got ? std::string("a value") : got.error().Text(), c.error) << c.file;
    } else if (!got) {
      // Records the failure without leaving the loop, so the remaining files are still checked.
      ADD_FAILURE() << c.file << ": " << got.error().Text();
    } else {
      EXPECT_EQ(*got, *c.want) << c.file;
    }
  }
}

// The cuts fall at each byte, so about half of them split a two-byte UTF-16 unit. An error is
// accepted at any length; what must not happen is a successful decode that differs from the full
// one.
TEST(Decode, Utf16CutOffAnywhereNeverGivesAnotherValue) {
  const std::string full = readFile("testdata/encoding-utf16le-bom.xml");
  auto whole = Decode(full);
  ASSERT_TRUE(whole) << whole.error().Text();
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto got = Decode(std::string_view(full).substr(0, n));
    if (got) {
      EXPECT_EQ(*got, *whole) << "prefix of " << n << " bytes";
    }
  }
}

// Each prefix is decoded again from its start, so the running time grows roughly with the square
// of the file size. Keep the fixture small.
TEST(Decode, CutOffAnywhereNeverSucceedsWithPartialData) {
  // Every prefix of a real list either fails or gives the whole value; once the root's end tag
  // is complete it always succeeds. (A cut inside that very end tag is tolerated: nothing is
  // missing from the value then.)
  std::string full = readFile("testdata/plist-installhistory-10.15-chef-without-clt.xml");
  auto whole = Decode(full);
  ASSERT_TRUE(whole);
  // The search runs from the back because entries contain arrays of their own; the first </array>
  // would close one of those and not the root.
  std::size_t lastTag = full.rfind("</array>");
  int successesBeforeEnd = 0;
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto got = Decode(std::string_view(full).substr(0, n));
    if (got) {
      EXPECT_EQ(*got, *whole) << "prefix of " << n << " bytes";
      // "</array>" has 8 characters, so a prefix shorter than lastTag + 8 lacks at least the
      // closing bracket.
      if (n < lastTag + 8) ++successesBeforeEnd;
    } else {
      // From the complete end tag onwards an error is no longer allowed, even though </plist> may
      // still be missing.
      EXPECT_LT(n, lastTag + 8) << got.error().Text();
    }
  }
  // At most the seven cuts inside the tag may succeed, from "<" up to "</array". A prefix of
  // exactly lastTag bytes has none of the tag, and an eighth success would mean that an unclosed
  // array was accepted.
  EXPECT_LE(successesBeforeEnd, 7);
}

TEST(Accessors, BoolAndString) {
  EXPECT_EQ(Bool(Value(true)), true);
  EXPECT_EQ(Bool(Value(false)), false);
  // Integers count as booleans, with any non-zero value, negative ones included, read as true.
  // Doubles and text do not, not even the word "true".
  EXPECT_EQ(Bool(Value(1)), true);
  EXPECT_EQ(Bool(Value(-3)), true);
  EXPECT_EQ(Bool(Value(0)), false);
  EXPECT_EQ(Bool(Value("true")), std::nullopt);
  EXPECT_EQ(Bool(Value(1.0)), std::nullopt);
  EXPECT_EQ(Bool(Value()), std::nullopt);
  // A null pointer is accepted so that the result of Find can be passed on without a check.
  EXPECT_EQ(Bool(nullptr), std::nullopt);

  EXPECT_EQ(String(Value("x")), "x");
  EXPECT_EQ(String(Value("")), "");
  EXPECT_EQ(String(Value(1)), std::nullopt);
  // An array holding a single string is not unwrapped.
  EXPECT_EQ(String(Value(Array{Value("x")})), std::nullopt);
  EXPECT_EQ(String(Value()), std::nullopt);
  EXPECT_EQ(String(nullptr), std::nullopt);

  Value dict(Dict{{"a", Value(1)}});
  EXPECT_EQ(Bool(dict.Find("a")), true);
  EXPECT_EQ(dict.Find("b"), nullptr);
  // Find on a value that is not a dict gives a null pointer, just as for an absent key.
  EXPECT_EQ(Value("x").Find("a"), nullptr);
}

}  // namespace
}  // namespace halvorix::plist
