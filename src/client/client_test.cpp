/*
 * Exercises the client over real HTTP on the loopback interface, checking what goes out, how
 * answers are judged and how failures are worded. Most tests register a route on a local server,
 * build a client for its URL and send one request through Call, which keeps the decoded JSON and
 * checks that a failure's text holds no token. The wording of an error shows where the request
 * ended: "could not reach" before an answer began, "reading" within its body, "not the JSON
 * expected" after a complete transfer with the right status, and an APIError for any other status.
 * Tests that must send nothing look at the server's list of requests instead. Timing tests use
 * generous upper bounds well below the default limit of 60 seconds, and the proxy tests change the
 * process's environment and restore it.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "build_config.h"
#include "client/test_server.h"
#include "client/transport.h"

namespace halvorix::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::MustNew;
using testing::Reply;
using testing::SeenRequest;
using testing::TestServer;

// A recognisable token: no error text may ever contain it.
constexpr const char* kToken = "hxd1_SECRET-TOKEN-4f2a9c";
// The part of kToken that Call searches for. The malformed tokens of
// TokenWithLineBreaksIsNeverSent contain it too, so the leak check covers them; a new test token
// needs this text in it for the check to mean anything.
constexpr const char* kSecret = "SECRET-TOKEN";
// Do puts this same prefix before a parse failure and before a decoder's refusal, so what follows
// it tells the two apart.
constexpr const char* kNotJSON = "Halvorix's answer was not the JSON expected: ";

// The result of one request with a JSON answer.
struct Outcome {
  Result<void> result;
  // Stays null unless the decoder ran, which lets a test prove that an answer was rejected before
  // decoding.
  Json answer;
};

// Sends one request through Do with a decoder that accepts any JSON. Tests should prefer this to
// calling Do themselves, since the token check below then applies to each failure they provoke.
Outcome Call(const Client& client, const Context& ctx, std::string_view method, std::string_view path, int expected,
             std::optional<std::string_view> body = std::nullopt, std::string_view token = kToken) {
  Outcome out;
  // Capturing out by reference works because Do calls the decoder before it returns and keeps no
  // copy of it in the client.
  out.result = client.Do(ctx, method, path, token, body, expected, [&out](const Json& json) -> Result<void> {
    out.answer = json;
    return {};
  });
  if (!out.result) {
    EXPECT_EQ(out.result.error().Text().find(kSecret), std::string::npos) << out.result.error().Text();
  }
  return out;
}

// The same request under a context that never ends, so only the client's own time limit can stop
// it.
Outcome Call(const Client& client, std::string_view method, std::string_view path, int expected,
             std::optional<std::string_view> body = std::nullopt, std::string_view token = kToken) {
  return Call(client, Context::Background(), method, path, expected, body, token);
}

// Reading error() is only valid on a failure. The placeholder lets an unexpected success show up
// as a readable mismatch in a text comparison.
std::string ErrorText(const Outcome& outcome) { return outcome.result ? "<success>" : outcome.result.error().Text(); }

TEST(ClientNew, RefusesBadAddressesUnchanged) {
  auto client = New("http://example.com", "0.6.0");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(), "the Halvorix address must start with https://");
  auto good = New(" https://example.com/base/ ", "0.6.0");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->Server(), "https://example.com/base");
  EXPECT_EQ(good->UserAgent(), fmt::format("halvorix-agent/0.6.0 ({}/{})", build::kOS, build::kArch));
}

// Sends a POST with a body, a GET and a POST without a body, then compares what the server
// recorded. The calls run one after another, so the index into seen follows that order.
TEST(ClientDo, SendsTheHeaders) {
  TestServer server;
  server.Routes()->Post("/api/v1/agents/report", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 202, R"({"accepted":true})");
  });
  server.Routes()->Get("/api/v1/agents/scanner", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, "{}");
  });
  const Client client = MustNew(server.URL());

  auto posted = Call(client, "POST", "/api/v1/agents/report", 202, R"({"x":1})");
  ASSERT_TRUE(posted.result) << ErrorText(posted);
  EXPECT_EQ(posted.answer, Json::parse(R"({"accepted":true})"));
  ASSERT_TRUE(Call(client, "GET", "/api/v1/agents/scanner", 200).result);
  ASSERT_TRUE(Call(client, "POST", "/api/v1/agents/report", 202).result);

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string userAgent = fmt::format("halvorix-agent/{} ({}/{})", build::kAgentVersion, build::kOS, build::kArch);
  for (const SeenRequest& req : seen) {
    EXPECT_EQ(req.Get("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(req.Get("Accept"), "application/json");
    EXPECT_EQ(req.Get("User-Agent"), userAgent);
    // Do passes an empty Expect line because libcurl can otherwise add "Expect: 100-continue" to a
    // POST and hold the body back until the server reacts.
    EXPECT_FALSE(req.Has("Expect"));
  }
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"x":1})");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_FALSE(seen[1].Has("Content-Type"));
  EXPECT_EQ(seen[1].body, "");
  // A POST without a body carries no Content-Type either (not even libcurl's form default).
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_FALSE(seen[2].Has("Content-Type"));
}

// The base ends in a slash and the request path starts with one. The joined path must have a
// single slash there, which depends on the base being stored as "/base".
TEST(ClientDo, BasePathGoesInFront) {
  TestServer server;
  server.Routes()->Get("/base/api/v1/agents/scanner", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, "{}");
  });
  const Client client = MustNew(server.URL() + "/base/");
  auto outcome = Call(client, "GET", "/api/v1/agents/scanner", 200);
  ASSERT_TRUE(outcome.result) << ErrorText(outcome);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/base/api/v1/agents/scanner");
}

// Success is an exact match of the status, not any 2xx: a 200 fails where 202 is expected, even
// though its body looks like an acceptance.
TEST(ClientDo, OnlyTheExpectedStatusSucceeds) {
  TestServer server;
  server.Routes()->Post("/api/v1/ok200", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, R"({"accepted":true})");
  });
  server.Routes()->Post("/api/v1/ok200-with-error", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, R"({"error":{"code":"odd","message":"Strange"}})");
  });
  const Client client = MustNew(server.URL());

  auto outcome = Call(client, "POST", "/api/v1/ok200", 202, "{}");
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(ErrorText(outcome), "Halvorix answered HTTP 200");
  const APIError* api = errors::As<APIError>(outcome.result.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 200);
  EXPECT_TRUE(outcome.answer.is_null()) << "the answer of an unexpected status must not be decoded";

  // The error object in the body is used for the message whatever the unexpected status is, so
  // even a 200 can read as a refusal with code and message.
  EXPECT_EQ(ErrorText(Call(client, "POST", "/api/v1/ok200-with-error", 202, "{}")), "Halvorix refused (200 odd): Strange");
}

// Covers both wordings of an APIError: "refused" with code and message when the body holds an
// error object, and the bare status when it is HTML or empty.
TEST(ClientDo, RefusalsBecomeAPIErrors) {
  TestServer server;
  server.Routes()->Get("/api/v1/forbidden", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 403, R"({"error":{"code":"forbidden","message":"Nope"}})");
  });
  server.Routes()->Get("/api/v1/broken", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 500, "<html><body>Internal Server Error</body></html>", "text/html");
  });
  server.Routes()->Get("/api/v1/revoked", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 401, R"({"error":{"code":"unauthorized","message":"Token revoked"}})");
  });
  server.Routes()->Get("/api/v1/busy", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Retry-After", "120");
    Reply(res, 429, R"({"error":{"code":"rate_limited","message":"Slow down"}})");
  });
  server.Routes()->Get("/api/v1/busy-date", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT");
    Reply(res, 503, "");
  });
  server.Routes()->Get("/api/v1/busy-huge", [](const httplib::Request&, httplib::Response& res) {
    // Ten times the largest unsigned 64-bit value, so it cannot be held in a 64-bit integer. It
    // has to end up at the cap of 86400 seconds rather than wrap around or count as no delay; the
    // date form above, by contrast, yields 0.
    res.set_header("Retry-After", "184467440737095516150");
    Reply(res, 503, "");
  });
  const Client client = MustNew(server.URL());

  // One refusal and what the resulting APIError must carry; retryAfter is in seconds, with 0 for a
  // header that is absent or not a number. The last path in the table has no route, so the server
  // answers 404 by itself.
  struct Case {
    const char* path;
    int status;
    const char* text;
    long long retryAfter;
  };
  const Case cases[] = {
      {"/api/v1/forbidden", 403, "Halvorix refused (403 forbidden): Nope", 0},
      {"/api/v1/broken", 500, "Halvorix answered HTTP 500", 0},
      {"/api/v1/revoked", 401, "Halvorix refused (401 unauthorized): Token revoked", 0},
      {"/api/v1/busy", 429, "Halvorix refused (429 rate_limited): Slow down", 120},
      {"/api/v1/busy-date", 503, "Halvorix answered HTTP 503", 0},
      {"/api/v1/busy-huge", 503, "Halvorix answered HTTP 503", 86400},  // capped at a day
      {"/api/v1/missing", 404, "Halvorix answered HTTP 404", 0},
  };
  for (const Case& c : cases) {
    auto outcome = Call(client, "GET", c.path, 200);
    ASSERT_FALSE(outcome.result) << c.path;
    EXPECT_EQ(ErrorText(outcome), c.text);
    const APIError* api = errors::As<APIError>(outcome.result.error());
    ASSERT_NE(api, nullptr) << c.path;
    EXPECT_EQ(api->Status, c.status);
    EXPECT_EQ(api->RetryAfter.count(), c.retryAfter) << c.path;
    // Of these statuses only 401 asks for a new enrolment. A 403 does not, although it also
    // refuses the caller.
    EXPECT_EQ(api->NeedsEnrolment(), c.status == 401);
  }
}

// A redirect ends as an ordinary APIError with status 302, an empty code and a message of the
// client's own. The empty code is why the text reads "(302 )" with a space before the bracket.
TEST(ClientDo, RedirectsAreNotFollowed) {
  TestServer server;
  std::atomic<int> targetHits{0};
  server.Routes()->Post("/api/v1/agents/report", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/api/v1/elsewhere", 302);
  });
  server.Routes()->Post("/api/v1/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
    ++targetHits;
    Reply(res, 202, "{}");
  });
  const Client client = MustNew(server.URL());

  auto outcome = Call(client, "POST", "/api/v1/agents/report", 202, "{}");
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(ErrorText(outcome),
            "Halvorix refused (302 ): Halvorix answered with a redirect, which the agent does not follow. Check the "
            "server address.");
  const APIError* api = errors::As<APIError>(outcome.result.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Status, 302);
  EXPECT_EQ(api->Code, "");
  EXPECT_EQ(targetHits.load(), 0);
  // This catches a followed redirect whatever its method. The counter above sees only a POST to
  // the target, and HTTP clients commonly turn a POST into a GET after a 302.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The limit cuts the body without reporting a failure of its own: what was kept is parsed as if it
// were the whole answer. Whether an oversized answer succeeds therefore depends on whether its
// first 1 MiB is complete JSON.
TEST(ClientDo, AnswersAreCutAtOneMebibyte) {
  TestServer server;
  // A JSON object of exactly n bytes: {"pad":"xxx...x"}.
  const auto object = [](std::size_t n) { return R"({"pad":")" + std::string(n - 10, 'x') + R"("})"; };
  const std::string exact = object(kMaxAnswerBytes) + std::string(4096, ' ');  // what follows 1 MiB is never read
  const std::string over = object(kMaxAnswerBytes + 1);                        // its closing brace is cut off
  // Checks the helper's arithmetic: the opening {"pad":" takes 8 bytes and the closing "} takes 2,
  // hence the 10 subtracted from n. An error of one byte here would make both cases below test the
  // wrong side of the limit.
  ASSERT_EQ(object(kMaxAnswerBytes).size(), kMaxAnswerBytes);
  server.Routes()->Post("/api/v1/exact", [&](const httplib::Request&, httplib::Response& res) { Reply(res, 202, exact); });
  server.Routes()->Post("/api/v1/over", [&](const httplib::Request&, httplib::Response& res) { Reply(res, 202, over); });
  server.Routes()->Post("/api/v1/huge-error", [](const httplib::Request&, httplib::Response& res) {
    // Five times the limit, under an unexpected status: the cut must not hide the status, which
    // decides the outcome before any JSON of an expected answer is parsed.
    Reply(res, 500, std::string(5 << 20, 'e'), "text/plain");
  });
  const Client client = MustNew(server.URL());

  auto fits = Call(client, "POST", "/api/v1/exact", 202, "{}");
  ASSERT_TRUE(fits.result) << ErrorText(fits).substr(0, 200);
  EXPECT_EQ(fits.answer["pad"].get<std::string>().size(), kMaxAnswerBytes - 10);

  auto cut = Call(client, "POST", "/api/v1/over", 202, "{}");
  ASSERT_FALSE(cut.result);
  EXPECT_TRUE(ErrorText(cut).starts_with(kNotJSON)) << ErrorText(cut).substr(0, 200);

  EXPECT_EQ(ErrorText(Call(client, "POST", "/api/v1/huge-error", 202, "{}")), "Halvorix answered HTTP 500");
}

// An answer that streams until the client goes away: stops at the cut, without waiting for the end.
TEST(ClientDo, EndlessAnswerStopsAtTheCut) {
  TestServer server;
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<std::size_t> sent{0};
  server.Routes()->Post("/api/v1/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 202;
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      // Each chunk is 65536 bytes, so 16 of them fill the 1 MiB limit. The brackets are never
      // closed, so the kept part is invalid JSON and the request must fail as such, not as a
      // transport error.
      static const std::string chunk = "[" + std::string(65535, ' ');
      // The write fails once the client has closed the connection, and returning false ends the
      // stream.
      if (!sink.write(chunk.data(), chunk.size())) return false;
      sent += chunk.size();
      return sent < (std::size_t(64) << 20);  // a bound for the test server only
    });
  });
  const Client client = MustNew(server.URL());
  const auto start = steady_clock::now();
  auto outcome = Call(client, "POST", "/api/v1/endless", 202, "{}");
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(outcome.result);
  EXPECT_TRUE(ErrorText(outcome).starts_with(kNotJSON)) << ErrorText(outcome).substr(0, 200);
  // The server's bound is 1024 chunks. Staying below it shows that the client hung up at the cut
  // and did not drain the stream until the server gave up.
  EXPECT_LT(sent.load(), std::size_t(64) << 20);
}

// All four answers carry the expected status, so they get past the status check and fail on
// content alone, which is why none of them is an APIError.
TEST(ClientDo, AnswersThatAreNotTheJSONExpected) {
  TestServer server;
  server.Routes()->Post("/api/v1/empty", [](const httplib::Request&, httplib::Response& res) { Reply(res, 202, ""); });
  server.Routes()->Post("/api/v1/html", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 202, "<html>hello</html>", "text/html");
  });
  server.Routes()->Post("/api/v1/trailing", [](const httplib::Request&, httplib::Response& res) {
    // Each half is valid JSON by itself; the parser has to refuse text left over after the first
    // value.
    Reply(res, 202, "{} {}");
  });
  server.Routes()->Post("/api/v1/shape", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 202, R"({"accepted":"yes"})");
  });
  const Client client = MustNew(server.URL());

  for (const char* path : {"/api/v1/empty", "/api/v1/html", "/api/v1/trailing"}) {
    auto outcome = Call(client, "POST", path, 202, "{}");
    ASSERT_FALSE(outcome.result) << path;
    EXPECT_TRUE(ErrorText(outcome).starts_with(std::string(kNotJSON) + "invalid JSON: ")) << ErrorText(outcome);
    EXPECT_EQ(errors::As<APIError>(outcome.result.error()), nullptr);
  }

  // A decoder that refuses the record's shape gives the same message around its reason.
  bool accepted = false;
  // Calls Do directly because the decoder in Call accepts any shape. The JSON here parses well,
  // and the failure comes from ReadBool meeting a string.
  auto refused = client.Do(Context::Background(), "POST", "/api/v1/shape", kToken, "{}", 202,
                           [&accepted](const Json& json) { return ReadBool(json, "accepted", accepted); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), std::string(kNotJSON) + "json: accepted is string, not a boolean");
}

TEST(ClientDo, NoServerListening) {
  const int port = testing::UnusedPort();
  const Client client = MustNew(fmt::format("http://127.0.0.1:{}", port));
  auto outcome = Call(client, "GET", "/api/v1/agents/scanner", 200);
  ASSERT_FALSE(outcome.result);
  // Only the prefix is compared, since the rest is the transport's own description of the failed
  // connection.
  EXPECT_TRUE(ErrorText(outcome).starts_with(fmt::format("could not reach Halvorix at 127.0.0.1:{}: ", port)))
      << ErrorText(outcome);
  EXPECT_EQ(errors::As<APIError>(outcome.result.error()), nullptr);
}

// The silent server accepts the connection and never answers.
TEST(ClientDo, CancellationEndsAWaitingRequest) {
  // The connection succeeds, yet the error still says "could not reach": that wording covers
  // everything before the answer's body is being read.
  testing::SilentListener silent;
  const Client client = MustNew(fmt::format("http://127.0.0.1:{}", silent.Port()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(200));
    cancel();
  });
  const auto start = steady_clock::now();
  auto outcome = Call(client, ctx, "GET", "/api/v1/agents/scanner", 200);
  const auto took = steady_clock::now() - start;
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would terminate the whole test program.
  canceller.join();
  EXPECT_LT(took, std::chrono::seconds(3));
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(ErrorText(outcome), fmt::format("could not reach Halvorix at 127.0.0.1:{}: context canceled", silent.Port()));
  // Callers can recognise a cancellation without comparing texts, because Do wraps the cause
  // instead of flattening it into a string.
  EXPECT_TRUE(errors::Is(outcome.result.error(), ErrCanceled()));
}

// Two separate limits end the same wait: first the context's deadline, with the client left at its
// 60 seconds, then the client's own Timeout under a context without a deadline.
TEST(ClientDo, DeadlinesAndTheOverallLimitEndAWaitingRequest) {
  testing::SilentListener silent;
  const std::string where = fmt::format("127.0.0.1:{}", silent.Port());

  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(300));
  ScopedCancel release(cancel);
  auto start = steady_clock::now();
  auto byDeadline = Call(MustNew("http://" + where), ctx, "GET", "/api/v1/agents/scanner", 200);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ErrorText(byDeadline), fmt::format("could not reach Halvorix at {}: context deadline exceeded", where));
  // Only the context's deadline is checked for this cause and an exact text. For the client's own
  // limit the test fixes just the prefix.
  EXPECT_TRUE(errors::Is(byDeadline.result.error(), ErrDeadlineExceeded()));

  start = steady_clock::now();
  // The value must be above zero to count: New replaces a Timeout of zero or less with the default
  // of 60 seconds.
  auto byLimit = Call(MustNew("http://" + where, Options{.CAFile = "", .Timeout = milliseconds(300)}), "GET", "/api/v1/x", 200);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(ErrorText(byLimit).starts_with(fmt::format("could not reach Halvorix at {}: ", where)))
      << ErrorText(byLimit);
}

// The text is the same as for a request cancelled while waiting, so the empty request list is what
// proves that the context is checked before anything is sent.
TEST(ClientDo, ContextAlreadyEndedSendsNothing) {
  TestServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto outcome = Call(MustNew(server.URL()), ctx, "GET", "/api/v1/agents/scanner", 200);
  EXPECT_EQ(ErrorText(outcome), fmt::format("could not reach Halvorix at 127.0.0.1:{}: context canceled", server.Port()));
  EXPECT_TRUE(server.Requests().empty());
}

// Headers arrive at once, the body one byte at a time: a failure while reading is a read error.
TEST(ClientDo, SlowAnswerBody) {
  // The server's threads end only when the server is destroyed, after this test's other
  // variables: the flag they read is shared with them, not borrowed.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  TestServer server;
  server.Routes()->Get("/api/v1/slow", [stop](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Never marks the body as finished, so it goes on until the flag is set or the write fails.
    // One space every 50 ms keeps data flowing, which shows that the time limit covers the whole
    // request and not just pauses between bytes.
    res.set_chunked_content_provider("application/json", [stop](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(milliseconds(50));
      return !*stop && sink.write(" ", 1);
    });
  });
  const std::string where = fmt::format("127.0.0.1:{}", server.Port());

  auto start = steady_clock::now();
  auto byLimit = Call(MustNew(server.URL(), Options{.CAFile = "", .Timeout = milliseconds(500)}), "GET", "/api/v1/slow", 200);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
  // The headers with status 200 came long before the 500 ms were over, so the failure falls in the
  // reading stage and the address is left out of the text.
  EXPECT_TRUE(ErrorText(byLimit).starts_with("reading Halvorix's answer: ")) << ErrorText(byLimit);

  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(milliseconds(300));
    cancel();
  });
  start = steady_clock::now();
  // This client keeps the default 60 seconds, so only the cancellation after 300 ms can end the
  // request within the 3 seconds allowed.
  auto byCancel = Call(MustNew(server.URL()), ctx, "GET", "/api/v1/slow", 200);
  canceller.join();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(ErrorText(byCancel), "reading Halvorix's answer: context canceled");
  *stop = true;
}

// Do refuses these tokens before it builds a request. The cases are a CR LF followed by a forged
// header, a lone line feed at the end, and the DEL character 0x7f, which lies outside the range
// below 0x20 and needs its own check.
TEST(ClientDo, TokenWithLineBreaksIsNeverSent) {
  TestServer server;
  const Client client = MustNew(server.URL());
  for (const char* token : {"hxd1_SECRET-TOKEN\r\nX-Injected: 1", "hxd1_SECRET-TOKEN\n", "hxd1_SECRET-TOKEN\x7f"}) {
    auto outcome = Call(client, "GET", "/api/v1/agents/scanner", 200, std::nullopt, token);
    EXPECT_EQ(ErrorText(outcome), fmt::format("could not reach Halvorix at 127.0.0.1:{}: invalid header field value "
                                              "for \"Authorization\"",
                                              server.Port()));
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ClientDo, PathsAreEscaped) {
  TestServer server;
  server.Routes()->Get(R"(/api/v1/.*)", [](const httplib::Request&, httplib::Response& res) { Reply(res, 200, "{}"); });
  const Client client = MustNew(server.URL());
  // The percent sign has to be escaped as well as the space. If "%2e" went out as it stands, the
  // server would decode it to a dot and record "/api/v1/a b." instead.
  ASSERT_TRUE(Call(client, "GET", "/api/v1/a b%2e", 200).result);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].path, "/api/v1/a b%2e");  // the server decodes once: nothing more
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  // A null value removes the variable, which differs from setting it to an empty string.
  void Set(const char* name, const char* value) {
    Save(name);
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Restores in reverse order so that a name set more than once ends at its first saved value. The
  // proxy test below clears http_proxy and then sets it: undoing the second change removes it, and
  // undoing the first brings back the original.
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      it->second ? setenv(it->first.c_str(), it->second->c_str(), 1) : unsetenv(it->first.c_str());
    }
  }

 private:
  // Copies the text at once, because the pointer from getenv may become invalid when the variable
  // is changed. An empty optional records that the variable was not set at all.
  void Save(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A loopback service is reached directly: a proxy from the environment would otherwise see the
// bearer token of a plain-http request.
TEST(ClientDo, LoopbackIsNeverProxied) {
  TestServer server;
  server.Routes()->Get("/api/v1/agents/scanner", [](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, "{}");
  });
  // Nothing listens on this port, so a request that did use the proxy would fail and the test with
  // it.
  const std::string proxy = fmt::format("http://127.0.0.1:{}", testing::UnusedPort());
  ScopedEnv env;
  // HTTP_PROXY in capitals is missing because libcurl reads that variable in lower case only.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env.Set(name, proxy.c_str());
  }
  env.Set("no_proxy", nullptr);
  env.Set("NO_PROXY", nullptr);

  auto outcome = Call(MustNew(server.URL()), "GET", "/api/v1/agents/scanner", 200);
  EXPECT_TRUE(outcome.result) << ErrorText(outcome);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Any other service is reached through the proxy that the environment names: the libcurl that
// is linked must still speak to proxies. 127.0.0.2 stands in for the service, so that a request
// that skipped the proxy would stay on this machine.
TEST(Transport, OtherServicesGoThroughTheEnvironmentsProxy) {
  // Plays the proxy with one fixed response. That is enough because a plain-http request is handed
  // to a proxy as an ordinary GET, with no tunnel to set up first; the length 9 is that of "via
  // proxy".
  testing::RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy");
  ScopedEnv env;
  for (const char* name : {"http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) env.Set(name, nullptr);
  env.Set("http_proxy", proxy.URL().c_str());

  HttpRequest request;
  request.Method = "GET";
  request.URL = fmt::format("http://127.0.0.2:{}/api/v1/agents/scanner", testing::UnusedPort());
  // Goes straight to Perform with default options, since New turns on Direct for a loopback host
  // and a Client could then skip the proxy. The target port is unused, so the 200 can only come
  // from the proxy.
  auto answer = Perform(Context::Background(), request, TransportOptions{});
  ASSERT_TRUE(answer) << answer.error().cause.Text();
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(answer->Body, "via proxy");
}

// Only the answer's own headers count: a trailer after a chunked body changes nothing.
TEST(ClientDo, TrailersAreNotHeaders) {
  // A body of "{}" in one chunk of 2 bytes, then the closing chunk of size 0 and the trailer. If
  // the trailer were taken for a header, RetryAfter would be 120 and not 0.
  testing::RawServer server(
      "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
      "Trailer: Retry-After\r\nConnection: close\r\n\r\n"
      "2\r\n{}\r\n0\r\nRetry-After: 120\r\n\r\n");
  auto outcome = Call(MustNew(server.URL()), "GET", "/api/v1/agents/scanner", 200);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(ErrorText(outcome), "Halvorix answered HTTP 429");
  const APIError* api = errors::As<APIError>(outcome.result.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->RetryAfter.count(), 0);
}

// Whatever path a caller passes, the request goes to the base address's host and port.
TEST(ClientDo, APathCannotChangeTheHost) {
  TestServer server;
  server.Routes()->Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) { Reply(res, 200, "{}"); });
  const int unused = testing::UnusedPort();
  // The base points at a port where nobody listens, while the recording server sits on another. A
  // correct request therefore fails to connect, and one that was diverted would be recorded.
  const Client client = MustNew(fmt::format("http://127.0.0.1:{}", unused));
  for (const std::string& path : {fmt::format("@127.0.0.1:{}/api/v1/x", server.Port()),
                                 fmt::format(":{}/api/v1/x", server.Port())}) {
    auto outcome = Call(client, "GET", path, 200);
    ASSERT_FALSE(outcome.result) << path;
    EXPECT_TRUE(ErrorText(outcome).starts_with(fmt::format("could not reach Halvorix at 127.0.0.1:{}: ", unused)))
        << path << ": " << ErrorText(outcome);
  }
  EXPECT_TRUE(server.Requests().empty());
}

// The server echoes each Authorization header, and every request uses a token of its own. State
// shared between requests would show as an answer carrying another thread's token.
TEST(ClientDo, OneClientServesSeveralThreads) {
  TestServer server;
  server.Routes()->Get("/api/v1/n", [](const httplib::Request& req, httplib::Response& res) {
    // Doubled braces are literal ones in a fmt format string, so this yields {"n":"Bearer
    // hxd1_t0i0"} for the first token.
    Reply(res, 200, fmt::format(R"({{"n":"{}"}})", req.get_header_value("Authorization")));
  });
  const Client client = MustNew(server.URL());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is copied because the loop goes on changing t while the thread runs; the
    // rest is shared by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string token = fmt::format("hxd1_t{}i{}", t, i);
        auto outcome = Call(client, "GET", "/api/v1/n", 200, std::nullopt, token);
        if (outcome.result && outcome.answer["n"] == "Bearer " + token) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 6 threads with 5 requests each; a failed request or a mixed-up answer leaves the count short.
  EXPECT_EQ(good.load(), 30);
}

}  // namespace
}  // namespace halvorix::client
