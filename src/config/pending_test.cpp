#include "config/pending.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/store.h"
#include "base/testing/temp_dir.h"

namespace halvorix::config {
namespace {

using ::halvorix::testing::Exists;
using ::halvorix::testing::ModeOf;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecretToken = "hxe1_SECRET-enrol-token-51c0de";

TEST(ParsePendingTest, ReadsHandWrittenVariants) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string server;
    std::string token;
  };
  const std::string long_line = "comment=" + std::string(70000, 'x');
  const Case cases[] = {
      {"as written", "[enrol]\r\nserver=https://h.example\r\ntoken=hxe1_abc\r\n", "https://h.example", "hxe1_abc"},
      {"windows editor",
       "\xEF\xBB\xBF; staged by IT\r\n[Enrol]\r\n  TOKEN  =  \"hxe1_quoted\"  \r\nServer = https://h.example\r\n",
       "https://h.example", "hxe1_quoted"},
      {"later line wins", "token=hxe1_first\ntoken=hxe1_second\n", "", "hxe1_second"},
      {"equals in value", "token=hxe1_a=b==\n", "", "hxe1_a=b=="},
      {"quotes at one end only", "token=\"hxe1_half\nserver=https://h\"\n", "https://h", "hxe1_half"},
      {"doubled quotes and single quotes stay", "token=\"\"hxe1_x\"\"\nserver='https://h'\n", "'https://h'",
       "hxe1_x"},
      {"comments and junk skipped", "# token=hxe1_no\n;token=hxe1_no\n[token=hxe1_no]\njust words\n=nokey\n", "",
       ""},
      {"keys in any section", "[other]\ntoken=hxe1_any\n[enrol]\n", "", "hxe1_any"},
      {"no final line end", "token=hxe1_end", "", "hxe1_end"},
      {"byte-order mark only at the start", "token=a\n\xEF\xBB\xBFtoken=b\n", "", "a"},
      {"unknown keys ignored", "tokens=hxe1_no\nserver_url=x\n", "", ""},
      {"over-long line ends the reading", "token=hxe1_before\n" + long_line + "\ntoken=hxe1_after\n", "",
       "hxe1_before"},
      {"a line of exactly 64 KiB is fine",
       "token=hxe1_before\n" + std::string(65536, ' ') + "\ntoken=hxe1_after\n", "", "hxe1_after"},
      {"the carriage return of CR LF does not count",
       "token=hxe1_before\r\n" + std::string(65536, ' ') + "\r\ntoken=hxe1_after\r\n", "", "hxe1_after"},
      {"one byte more before CR LF is over-long",
       "token=hxe1_before\r\n" + std::string(65537, ' ') + "\r\ntoken=hxe1_after\r\n", "", "hxe1_before"},
  };
  for (const Case& c : cases) {
    const Pending p = parsePending(c.bytes);
    EXPECT_EQ(p.Server, c.server) << c.name;
    EXPECT_EQ(p.Token, c.token) << c.name;
  }
}

class PendingStoreTest : public ::testing::Test {
 protected:
  ScopedUmask mask_{022};
  TempDir tmp_;
  Store store_{tmp_ / "Agent", false};
  std::string PathOf(const char* name) const { return store_.Dir + "/" + name; }
};

TEST_F(PendingStoreTest, SavedFileHasCrLfAndReadsBack) {
  EXPECT_TRUE(errors::Is(store_.Pending().error(), ErrNoPending()));
  EXPECT_EQ(store_.Pending().error().Text(), "no pending enrolment");

  ASSERT_TRUE(store_.SavePending("https://h.example", kSecretToken));
  EXPECT_EQ(ReadAll(PathOf("enrol.ini")),
            std::string("[enrol]\r\nserver=https://h.example\r\ntoken=") + kSecretToken + "\r\n");
  EXPECT_EQ(ModeOf(PathOf("enrol.ini")), 0600);
  EXPECT_EQ(ModeOf(store_.Dir), 0700);
  auto p = store_.Pending();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Server, "https://h.example");
  EXPECT_EQ(p->Token, kSecretToken);

  ASSERT_TRUE(store_.SavePending("", kSecretToken));
  EXPECT_EQ(store_.Pending()->Server, "");
}

TEST_F(PendingStoreTest, RefusesValuesThatCannotBeWrittenWithoutNamingTheToken) {
  struct Case {
    std::string server, token, message;
  };
  const Case cases[] = {
      {"https://h", "", "no token to save"},
      {"https://h", std::string(kSecretToken) + "\n", "the server or token contains a line break"},
      {"https://h", std::string(kSecretToken) + "\rx", "the server or token contains a line break"},
      {"https://h\r\n", kSecretToken, "the server or token contains a line break"},
  };
  for (const Case& c : cases) {
    auto saved = store_.SavePending(c.server, c.token);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), c.message);
  }
  EXPECT_FALSE(Exists(store_.Dir));
}

TEST_F(PendingStoreTest, FileWithoutTokenNamesThePath) {
  std::filesystem::create_directories(store_.Dir);
  WriteAll(PathOf("enrol.ini"), "[enrol]\r\nserver=https://h.example\r\n");
  auto p = store_.Pending();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), PathOf("enrol.ini") + " has no token");
  EXPECT_FALSE(errors::Is(p.error(), ErrNoPending()));
}

TEST_F(PendingStoreTest, ClearAndReject) {
  EXPECT_TRUE(store_.ClearPending());  // no folder, no file: fine
  ASSERT_TRUE(store_.SavePending("https://h", kSecretToken));
  ASSERT_TRUE(store_.ClearPending());
  EXPECT_FALSE(Exists(PathOf("enrol.ini")));
  EXPECT_TRUE(store_.ClearPending());

  ASSERT_TRUE(store_.SavePending("https://h", kSecretToken));
  ASSERT_TRUE(store_.RejectPending("Halvorix refused (401 invalid_token): the token has expired"));
  EXPECT_FALSE(Exists(PathOf("enrol.ini")));
  EXPECT_EQ(ReadAll(PathOf("enrol.ini.failed")), "Halvorix refused (401 invalid_token): the token has expired\n");
  EXPECT_EQ(ModeOf(PathOf("enrol.ini.failed")), 0600);

  // A newer rejection replaces the older reason; a new staging leaves it alone.
  ASSERT_TRUE(store_.RejectPending("second"));
  EXPECT_EQ(ReadAll(PathOf("enrol.ini.failed")), "second\n");
  ASSERT_TRUE(store_.SavePending("https://h", kSecretToken));
  EXPECT_TRUE(Exists(PathOf("enrol.ini.failed")));
}

TEST_F(PendingStoreTest, RejectStopsWhenTheFileCannotBeRemoved) {
  std::filesystem::create_directories(PathOf("enrol.ini") + "/x");
  auto rejected = store_.RejectPending("why");
  ASSERT_FALSE(rejected);
  EXPECT_THAT(rejected.error().Text(), ::testing::StartsWith("remove " + PathOf("enrol.ini") + ": "));
  EXPECT_FALSE(Exists(PathOf("enrol.ini.failed")));
}

TEST_F(PendingStoreTest, ReadFailureOtherThanMissingIsPassedOn) {
  std::filesystem::create_directories(PathOf("enrol.ini"));
  auto p = store_.Pending();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "read " + PathOf("enrol.ini") + ": is a directory");
  EXPECT_THAT(p.error().Text(), Not(HasSubstr(kSecretToken)));
}

}  // namespace
}  // namespace halvorix::config
