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

TEST(ErrorTest, JoinKeepsEveryCauseReachable) {
  const Error first = Error::Sentinel("not enrolled");
  const Error second = errors::Wrapf(errors::PathError("remove", "/x/agent.json", EISDIR), "forget: {}",
                                     errors::PathError("remove", "/x/agent.json", EISDIR));
  const Error third = Error::WithPayload("api", ApiFailure{503});
  const Error joined = Error::Join({first, Error(), second, third});
  EXPECT_EQ(joined.Text(), "not enrolled\nforget: remove /x/agent.json: is a directory\napi");
  ASSERT_EQ(joined.Causes().size(), 3u);
  EXPECT_TRUE(joined.Cause().SameAs(first));
  // Every branch, not only the first, answers Is and As; also through a wrapper around the join.
  const Error outer = errors::Wrapf(joined, "forget: {}", joined);
  for (const Error& err : {joined, outer}) {
    EXPECT_TRUE(errors::Is(err, first));
    EXPECT_TRUE(errors::Is(err, second));
    EXPECT_TRUE(errors::Is(err, third));
    ASSERT_NE(errors::As<Errno>(err), nullptr);
    EXPECT_EQ(errors::As<Errno>(err)->code, EISDIR);
    ASSERT_NE(errors::As<ApiFailure>(err), nullptr);
    EXPECT_EQ(errors::As<ApiFailure>(err)->status, 503);
  }
  EXPECT_FALSE(errors::Is(joined, Error::Sentinel("not enrolled")));

  // Nothing to join is no failure; one failure stays itself.
  EXPECT_FALSE(Error::Join({}));
  EXPECT_FALSE(Error::Join({Error(), Error()}));
  EXPECT_TRUE(Error::Join({Error(), first}).SameAs(first));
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
