// JSON encoding never throws and repairs bad UTF-8; decoding is lenient about missing keys only.
#include <optional>

#include <gtest/gtest.h>

#include "base/json.h"

namespace halvorix {
namespace {

using namespace std::chrono;

TEST(JsonTest, EncodeIndentedAndCompact) {
  Json value = Json::object();
  value["schema"] = "demo/v1";
  value["count"] = 3;
  value["ok"] = true;
  value["items"] = Json::array({"a", 1});
  value["empty"] = Json::object();
  value["none"] = Json::array();

  EXPECT_EQ(EncodeIndented(value),
            "{\n"
            "  \"schema\": \"demo/v1\",\n"
            "  \"count\": 3,\n"
            "  \"ok\": true,\n"
            "  \"items\": [\n"
            "    \"a\",\n"
            "    1\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}\n");
  EXPECT_EQ(EncodeCompact(value), R"({"schema":"demo/v1","count":3,"ok":true,"items":["a",1],"empty":{},"none":[]})");
  EXPECT_EQ(EncodeIndented(Json("x")), "\"x\"\n");
  EXPECT_EQ(EncodeCompact(Json::array()), "[]");
}

TEST(JsonTest, BadUtf8BecomesReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;  // the string as encoded, quotes included
  };
  const Case cases[] = {
      {"ok", "\"ok\""},
      {"caf\xc3\xa9", "\"café\""},
      {"a\xff" "b", "\"a\uFFFDb\""},
      // A cut-off sequence is one bad character (the Unicode practice); the next one survives.
      {"end\xe6\x97", "\"end\uFFFD\""},
      {"\xe6\x97" "x", "\"\uFFFDx\""},
      {"\xc0\x80", "\"\uFFFD\uFFFD\""},
      {"ctl\x01\n", "\"ctl\\u0001\\n\""},
  };
  for (const Case& c : cases) {
    Json value = Json::object();
    value[c.in] = c.in;  // bad bytes in a key and in a value
    EXPECT_EQ(EncodeCompact(value), "{" + c.out + ":" + c.out + "}") << c.out;
    EXPECT_EQ(EncodeIndented(Json::array({c.in})), "[\n  " + c.out + "\n]\n");
    // What we write must read back.
    EXPECT_TRUE(ParseJson(EncodeCompact(value))) << c.out;
  }
}

TEST(JsonTest, ParseGarbageIsAnError) {
  for (const char* text : {"", "{", "nul", "{\"a\":}", "[1,]", "{} x", "\"\xff\"", "1e999", "{'a':1}", "\x00"}) {
    auto parsed = ParseJson(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().Text().starts_with("invalid JSON: ")) << parsed.error().Text();
  }
  auto parsed = ParseJson(" {\"b\": [1, 2], \"a\": null}\n");
  ASSERT_TRUE(parsed);
  // What is read is looked up by key, never written back: its keys are sorted, which keeps
  // parsing a document with very many keys fast (see json_bench).
  EXPECT_EQ(EncodeCompact(*parsed), R"({"a":null,"b":[1,2]})");
}

TEST(JsonTest, ReadersAreLenientButTyped) {
  auto doc = ParseJson(R"({"name": "mac", "on": true, "n": 42, "f": 3.0, "half": 1.5, "big": 18446744073709551615,
                           "at": "2026-03-05T15:07:09+01:00", "bad_at": "yesterday", "nothing": null})");
  ASSERT_TRUE(doc);

  std::string name = "keep";
  EXPECT_TRUE(ReadString(*doc, "name", name));
  EXPECT_EQ(name, "mac");
  name = "keep";
  EXPECT_TRUE(ReadString(*doc, "missing", name));
  EXPECT_TRUE(ReadString(*doc, "nothing", name));
  EXPECT_EQ(name, "keep");
  auto wrong = ReadString(*doc, "n", name);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "json: n is number, not a string");
  EXPECT_EQ(name, "keep");

  bool on = false;
  EXPECT_TRUE(ReadBool(*doc, "on", on));
  EXPECT_TRUE(on);
  EXPECT_FALSE(ReadBool(*doc, "name", on));
  std::optional<bool> maybe;
  EXPECT_TRUE(ReadBool(*doc, "nothing", maybe));
  EXPECT_FALSE(maybe.has_value());
  EXPECT_TRUE(ReadBool(*doc, "on", maybe));
  EXPECT_EQ(maybe, true);
  std::optional<bool> untouched;
  EXPECT_FALSE(ReadBool(*doc, "n", untouched));
  EXPECT_FALSE(untouched.has_value());

  std::int64_t n = -1;
  EXPECT_TRUE(ReadInt(*doc, "n", n));
  EXPECT_EQ(n, 42);
  EXPECT_TRUE(ReadInt(*doc, "f", n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(ReadInt(*doc, "half", n));
  EXPECT_FALSE(ReadInt(*doc, "big", n));
  EXPECT_FALSE(ReadInt(*doc, "on", n));
  EXPECT_EQ(n, 3);
  std::optional<std::int64_t> maybe_n;
  EXPECT_TRUE(ReadInt(*doc, "missing", maybe_n));
  EXPECT_FALSE(maybe_n.has_value());
  EXPECT_TRUE(ReadInt(*doc, "n", maybe_n));
  EXPECT_EQ(maybe_n, 42);

  Time at{};
  EXPECT_TRUE(ReadTime(*doc, "at", at));
  EXPECT_EQ(FormatRFC3339(at), "2026-03-05T14:07:09Z");
  auto bad = ReadTime(*doc, "bad_at", at);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(json: bad_at: parsing time "yesterday" as RFC 3339: invalid format)");
  EXPECT_FALSE(ReadTime(*doc, "n", at));
  std::optional<Time> maybe_at;
  EXPECT_TRUE(ReadTime(*doc, "nothing", maybe_at));
  EXPECT_FALSE(maybe_at.has_value());
  EXPECT_TRUE(ReadTime(*doc, "at", maybe_at));
  EXPECT_EQ(maybe_at, at);

  // Not an object at all: nothing to read, nothing changed.
  std::string s = "keep";
  EXPECT_TRUE(ReadString(Json::array(), "name", s));
  EXPECT_EQ(s, "keep");
}

}  // namespace
}  // namespace halvorix
