/*
 * Checks the error built from a service answer at each stage: its text, its recovery from a
 * wrapped Error, the reading of bodies and the Retry-After value. The building tests feed apiError
 * raw bodies and compare the final text, so parsing, escaping and formatting are tested together.
 * Expected texts are written out in full, which means a change of wording in the code has to be
 * made here as well.
 */
#include "client/api_error.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace halvorix::client {
namespace {

TEST(APIError, TextWithAndWithoutMessage) {
  EXPECT_EQ((APIError{403, "forbidden", "Nope", {}}).Text(), "Halvorix refused (403 forbidden): Nope");
  // An empty code leaves its separating space in place, hence "(302 )".
  EXPECT_EQ((APIError{302, "", std::string(kRedirectMessage), {}}).Text(),
            "Halvorix refused (302 ): Halvorix answered with a redirect, which the agent does not follow. Check the "
            "server address.");
  EXPECT_EQ((APIError{500, "boom", "", {}}).Text(), "Halvorix answered HTTP 500");
}

TEST(APIError, NeedsEnrolmentOnlyFor401) {
  EXPECT_TRUE((APIError{401, "", "", {}}).NeedsEnrolment());
  for (int status : {400, 403, 429, 500}) EXPECT_FALSE((APIError{status, "", "", {}}).NeedsEnrolment()) << status;
}

// The payload must survive wrapping: errors::As has to find the APIError inside outer, with the
// status and wait a caller would act on.
TEST(APIError, FoundThroughWrapping) {
  Error inner = MakeAPIError(APIError{429, "slow_down", "Later", std::chrono::seconds(120)});
  Error outer = errors::Wrapf(inner, "Report not sent: {}", inner);
  const APIError* found = errors::As<APIError>(outer);
  // Stops the test on null, because the lines below dereference the pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Status, 429);
  EXPECT_EQ(found->RetryAfter, std::chrono::seconds(120));
  EXPECT_EQ(inner.Text(), "Halvorix refused (429 slow_down): Later");
}

// Text and fromService are checked separately since they can differ: a lone message is shown but
// does not prove the service's own error body, while two empty strings prove it and show nothing.
TEST(APIErrorBuild, ReadsTheErrorBody) {
  struct Case {
    int status;
    const char* body;
    const char* text;
    bool fromService;  // the body is the service's own error body
  };
  // A field of the wrong type discards both: with code 7 even the valid message is dropped. Bodies
  // that are HTML, empty or an array leave just the status.
  const Case cases[] = {
      {403, R"({"error":{"code":"forbidden","message":"Nope"}})", "Halvorix refused (403 forbidden): Nope", true},
      {401, R"({"error":{"code":"","message":""}})", "Halvorix answered HTTP 401", true},
      {403, "<html><body>Blocked by your proxy</body></html>", "Halvorix answered HTTP 403", false},
      {500, "<html><body>Internal error</body></html>", "Halvorix answered HTTP 500", false},
      {500, "", "Halvorix answered HTTP 500", false},
      {409, "{}", "Halvorix answered HTTP 409", false},
      {409, "null", "Halvorix answered HTTP 409", false},
      {400, R"({"error":{"code":"bad_request"}})", "Halvorix answered HTTP 400", false},
      {400, R"({"error":{"message":"No code"}})", "Halvorix refused (400 ): No code", false},
      {400, R"({"error":"plain text"})", "Halvorix answered HTTP 400", false},
      {400, R"({"error":{"code":7,"message":"typed wrong"}})", "Halvorix answered HTTP 400", false},
      {400, R"([1,2])", "Halvorix answered HTTP 400", false},
      {200, R"({"device_id":"x"})", "Halvorix answered HTTP 200", false},
      // A redirect always gets the fixed message, whatever its body says.
      {302, R"({"error":{"code":"moved","message":"Go elsewhere"}})",
       "Halvorix refused (302 moved): Halvorix answered with a redirect, which the agent does not follow. Check the "
       "server address.",
       true},
      {307, "", "Halvorix refused (307 ): Halvorix answered with a redirect, which the agent does not follow. Check "
                "the server address.",
       false},
  };
  for (const Case& c : cases) {
    const APIError api = apiError(c.status, "", c.body);
    EXPECT_EQ(api.Status, c.status);
    EXPECT_EQ(api.Text(), c.text) << c.body;
    EXPECT_EQ(api.FromService, c.fromService) << c.body;
  }
}

// The service's code and message reach error texts, log lines, agent.json and the
// world-readable status.json: control characters are shown escaped (no forged log lines, no
// terminal escapes) and a long message is cut.
TEST(APIErrorBuild, ServiceTextsAreEscapedAndCapped) {
  struct Case {
    const char* name;
    std::string body;
    std::string text;
  };
  // Far beyond the cap, and of one-byte characters, so the cut falls at exactly kServiceTextMax
  // bytes.
  const std::string long_message(100'000, 'm');
  const std::string cut = std::string(kServiceTextMax, 'm') + "...";
  std::string long_accents = "a";  // the cap falls inside a two-byte character
  // One byte followed by two-byte characters puts each boundary at an odd length. 2047 of them
  // reach 4095 bytes, and the next would make 4097, over the cap of 4096.
  for (int i = 0; i < 3000; ++i) long_accents += "\u00e9";
  const Case cases[] = {
      {"line breaks", R"({"error":{"code":"x","message":"bad\nhalvorix-agent 2026/12/15 04:07:09 enrolled\r\n"}})",
       "Halvorix refused (400 x): bad\\nhalvorix-agent 2026/12/15 04:07:09 enrolled\\r\\n"},
      {"terminal escape", R"({"error":{"code":"x","message":"\u001b[2J\u001b]0;owned\u0007 tab\there"}})",
       "Halvorix refused (400 x): \\x1b[2J\\x1b]0;owned\\a tab\\there"},
      {"invisible direction change", R"({"error":{"code":"x","message":"txt.\u202eexe"}})",
       "Halvorix refused (400 x): txt.\\u202eexe"},
      {"C1 controls and DEL", R"({"error":{"code":"x","message":"a\u0085b\u009bc\u007fd\u0000e"}})",
       "Halvorix refused (400 x): a\\u0085b\\u009bc\\x7fd\\x00e"},
      {"code with a line break", R"({"error":{"code":"x\ny","message":"m"}})", "Halvorix refused (400 x\\ny): m"},
      {"printable text stays", R"({"error":{"code":"x","message":"Ấp \"quoted\" \\ 100%"}})",
       "Halvorix refused (400 x): Ấp \"quoted\" \\ 100%"},
      {"long message", R"({"error":{"code":"x","message":")" + long_message + R"("}})",
       "Halvorix refused (400 x): " + cut},
  };
  for (const Case& c : cases) {
    const APIError api = apiError(400, "", c.body);
    EXPECT_EQ(api.Text(), c.text) << c.name;
  }
  // A cut never splits a character.
  const APIError accents = apiError(400, "", R"({"error":{"code":"x","message":")" + long_accents + R"("}})");
  // The three extra bytes are the dots; here the kept text is 4095 bytes, so the message has 4098.
  EXPECT_LE(accents.Message.size(), kServiceTextMax + 3);
  EXPECT_TRUE(accents.Message.ends_with("\xc3\xa9...")) << accents.Message.substr(4000);
}

TEST(APIErrorBuild, RetryAfter) {
  struct Case {
    const char* header;
    long long seconds;
  };
  // The large values sit around two limits: 9223372036 is the last number of seconds that fits in
  // 64-bit nanoseconds, and 9223372036854775807 the last that fits in 64 bits at all. Leading
  // zeros do not change the result, and a minus sign gives zero however long the number is.
  const Case cases[] = {
      {"120", 120},
      {" 7 ", 7},
      {"+30", 30},
      {"0", 0},
      {"-5", 0},
      {"1.5", 0},
      {"", 0},
      {"soon", 0},
      {"120s", 0},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 0},
      // A wait is capped at one day, however long the service asks for (no clock overflows).
      {"86399", 86399},
      {"86400", 86400},
      {"86401", 86400},
      {"9223372036", 86400},
      {"9223372037", 86400},
      {"9223372036854775807", 86400},
      {"99999999999999999999999999", 86400},
      {"0099999999999999999999999999", 86400},
      {"-99999999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.header).count(), c.seconds) << '"' << c.header << '"';
    // Repeats the check through apiError with an empty body, to show that the header is used even
    // when there is no JSON to read.
    EXPECT_EQ(apiError(429, c.header, "").RetryAfter.count(), c.seconds) << '"' << c.header << '"';
  }
}

}  // namespace
}  // namespace halvorix::client
