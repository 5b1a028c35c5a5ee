#include "client/api_error.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace halvorix::client {
namespace {

TEST(APIError, TextWithAndWithoutMessage) {
  EXPECT_EQ((APIError{403, "forbidden", "Nope", {}}).Text(), "Halvorix refused (403 forbidden): Nope");
  EXPECT_EQ((APIError{302, "", std::string(kRedirectMessage), {}}).Text(),
            "Halvorix refused (302 ): Halvorix answered with a redirect, which the agent does not follow. Check the "
            "server address.");
  EXPECT_EQ((APIError{500, "boom", "", {}}).Text(), "Halvorix answered HTTP 500");
}

TEST(APIError, NeedsEnrolmentOnlyFor401) {
  EXPECT_TRUE((APIError{401, "", "", {}}).NeedsEnrolment());
  for (int status : {400, 403, 429, 500}) EXPECT_FALSE((APIError{status, "", "", {}}).NeedsEnrolment()) << status;
}

TEST(APIError, FoundThroughWrapping) {
  Error inner = MakeAPIError(APIError{429, "slow_down", "Later", std::chrono::seconds(120)});
  Error outer = errors::Wrapf(inner, "Report not sent: {}", inner);
  const APIError* found = errors::As<APIError>(outer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Status, 429);
  EXPECT_EQ(found->RetryAfter, std::chrono::seconds(120));
  EXPECT_EQ(inner.Text(), "Halvorix refused (429 slow_down): Later");
}

TEST(APIErrorBuild, ReadsTheErrorBody) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {403, R"({"error":{"code":"forbidden","message":"Nope"}})", "Halvorix refused (403 forbidden): Nope"},
      {500, "<html><body>Internal error</body></html>", "Halvorix answered HTTP 500"},
      {500, "", "Halvorix answered HTTP 500"},
      {400, R"({"error":{"code":"bad_request"}})", "Halvorix answered HTTP 400"},
      {400, R"({"error":{"message":"No code"}})", "Halvorix refused (400 ): No code"},
      {400, R"({"error":"plain text"})", "Halvorix answered HTTP 400"},
      {400, R"({"error":{"code":7,"message":"typed wrong"}})", "Halvorix answered HTTP 400"},
      {400, R"([1,2])", "Halvorix answered HTTP 400"},
      {200, R"({"device_id":"x"})", "Halvorix answered HTTP 200"},
      // A redirect always gets the fixed message, whatever its body says.
      {302, R"({"error":{"code":"moved","message":"Go elsewhere"}})",
       "Halvorix refused (302 moved): Halvorix answered with a redirect, which the agent does not follow. Check the "
       "server address."},
      {307, "", "Halvorix refused (307 ): Halvorix answered with a redirect, which the agent does not follow. Check "
                "the server address."},
  };
  for (const Case& c : cases) {
    const APIError api = apiError(c.status, "", c.body);
    EXPECT_EQ(api.Status, c.status);
    EXPECT_EQ(api.Text(), c.text) << c.body;
  }
}

TEST(APIErrorBuild, RetryAfter) {
  struct Case {
    const char* header;
    long long seconds;
  };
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
      {"9223372036", 9223372036},           // the longest wait a nanosecond clock can add
      {"9223372037", 0},                    // beyond that: unusable, not an overflow
      {"9223372036854775807", 0},
      {"99999999999999999999999999", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.header).count(), c.seconds) << '"' << c.header << '"';
    EXPECT_EQ(apiError(429, c.header, "").RetryAfter.count(), c.seconds) << '"' << c.header << '"';
  }
}

}  // namespace
}  // namespace halvorix::client
