// Errors: texts, wrapping, identity and payloads through the cause chain.
#include <cerrno>

#include <gtest/gtest.h>

#include "base/error.h"

namespace halvorix {
namespace {

struct ApiFailure {
  int status = 0;
};

TEST(ErrorTest, EmptyErrorIsNoFailure) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Text(), "");
  EXPECT_FALSE(none.Cause());
  EXPECT_EQ(none.Payload(), nullptr);
  EXPECT_FALSE(errors::Is(none, Error::New("x")));
  EXPECT_TRUE(errors::Is(none, Error()));
  EXPECT_EQ(errors::As<ApiFailure>(none), nullptr);
}

TEST(ErrorTest, WrapKeepsCauseReachable) {
  const Error sentinel = Error::Sentinel("not enrolled");
  const Error inner = errors::Wrapf(sentinel, "read {}: {}", "/x/agent.json", sentinel);
  const Error outer = errors::Wrapf(inner, "send report: {}", inner);

  EXPECT_EQ(outer.Text(), "send report: read /x/agent.json: not enrolled");
  EXPECT_EQ(fmt::format("{}", outer), outer.Text());
  EXPECT_TRUE(outer.Cause().SameAs(inner));
  EXPECT_TRUE(errors::Is(outer, sentinel));
  EXPECT_TRUE(errors::Is(outer, inner));
  EXPECT_FALSE(errors::Is(sentinel, outer));

  // Identity, not text: a second sentinel with the same words is another error.
  const Error lookalike = Error::Sentinel("not enrolled");
  EXPECT_FALSE(errors::Is(outer, lookalike));
  EXPECT_FALSE(errors::Is(Error::New("not enrolled"), sentinel));
  // Copies share identity.
  const Error copy = sentinel;
  EXPECT_TRUE(errors::Is(outer, copy));
}

TEST(ErrorTest, AsFindsPayloadAnywhereInChain) {
  const Error api = Error::WithPayload("server said 401", ApiFailure{401});
  const Error wrapped = Error::Wrap("enrol: server said 401", errors::Wrapf(api, "post: {}", api));
  const ApiFailure* found = errors::As<ApiFailure>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 401);
  EXPECT_EQ(errors::As<Errno>(wrapped), nullptr);

  // A payload error may itself wrap a cause, which stays reachable.
  const Error sentinel = Error::Sentinel("gone");
  const Error both = Error::WithPayload("api: gone", ApiFailure{410}, sentinel);
  EXPECT_TRUE(errors::Is(both, sentinel));
  ASSERT_NE(errors::As<ApiFailure>(both), nullptr);
  EXPECT_EQ(errors::As<ApiFailure>(both)->status, 410);

  // The first payload of the type wins.
  const Error outer = Error::WithPayload("outer", ApiFailure{500}, both);
  EXPECT_EQ(errors::As<ApiFailure>(outer)->status, 500);
}

TEST(ErrorTest, ErrnoTexts) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : {Case{ENOENT, "no such file or directory"}, Case{EACCES, "permission denied"},
                        Case{EEXIST, "file exists"}, Case{ECONNREFUSED, "connection refused"},
                        Case{EIO, "input/output error"}}) {
    EXPECT_EQ(errors::ErrnoText(c.code), c.text) << c.code;
  }
  const Error err = errors::PathError("open", "/nope", ENOENT);
  EXPECT_EQ(err.Text(), "open /nope: no such file or directory");
  ASSERT_NE(errors::As<Errno>(err), nullptr);
  EXPECT_EQ(errors::As<Errno>(err)->code, ENOENT);
  EXPECT_EQ(errors::FromErrno(EACCES).Text(), "permission denied");
  EXPECT_EQ(errors::As<Errno>(errors::FromErrno(EACCES))->code, EACCES);
}

TEST(ErrorTest, ResultCarriesError) {
  auto fails = []() -> Result<int> { return Fail(Error::New("bad input")); };
  auto works = []() -> Result<int> { return 7; };
  ASSERT_FALSE(fails());
  EXPECT_EQ(fails().error().Text(), "bad input");
  ASSERT_TRUE(works());
  EXPECT_EQ(*works(), 7);
}

}  // namespace
}  // namespace halvorix
