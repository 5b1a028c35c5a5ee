// The enrolment pair across kills: a save stopped after any of its steps leaves the old pair or
// one that the next load finishes into the new pair; never a record with another enrolment's token.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/files.h"
#include "config/store.h"
#include "base/testing/temp_dir.h"

namespace halvorix::config {
namespace {

using ::halvorix::testing::Exists;
using ::halvorix::testing::NamesWithPrefix;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Config RecordOf(const std::string& device) {
  Config c;
  c.Server = "https://h.example";
  c.DeviceID = device;
  c.ReportPath = "/api/v1/agents/report";
  return c;
}

constexpr const char* kOldToken = "hxd1_old-device-token";
constexpr const char* kNewToken = "hxd1_new-device-token";

// The id of a process that has ended.
long GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class EnrolmentTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  Store store_{tmp_ / "Agent", false};
};

TEST(TokenFingerprintTest, IsTheHexSha256OfTheToken) {
  EXPECT_EQ(TokenFingerprint("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(TokenFingerprint(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A kill after each step of a save: before agent.json changes, the old enrolment stays whole;
// from then on, the new one, the rename finished by the next load. No side file is left.
TEST_F(EnrolmentTest, SaveStoppedAfterAnyStepLoadsAsTheOldOrTheNewPair) {
  struct Case {
    int steps;
    bool hadEnrolment;
    const char* wantDevice;  // nullptr: not enrolled
    const char* wantToken;
  };
  const Case cases[] = {
      {0, true, "old", kOldToken}, {1, true, "old", kOldToken}, {2, true, "new", kNewToken},
      {3, true, "new", kNewToken}, {0, false, nullptr, nullptr},  {1, false, nullptr, nullptr},
      {2, false, "new", kNewToken}, {3, false, "new", kNewToken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.steps << " steps, " << (c.hadEnrolment ? "re-enrolment" : "first"));
    TempDir tmp;
    const Store store{tmp / "Agent", false};
    if (c.hadEnrolment) {
      ASSERT_TRUE(store.SaveEnrolment(RecordOf("old"), kOldToken));
    }
    ASSERT_TRUE(saveEnrolmentSteps(store, RecordOf("new"), kNewToken, c.steps));

    ASSERT_TRUE(store.Tidy());
    auto loaded = store.LoadEnrolment();
    if (c.wantDevice == nullptr) {
      ASSERT_FALSE(loaded);
      EXPECT_TRUE(errors::Is(loaded.error(), ErrNotEnrolled()));
    } else {
      ASSERT_TRUE(loaded) << loaded.error().Text();
      EXPECT_EQ(loaded->config.DeviceID, c.wantDevice);
      EXPECT_EQ(loaded->token, c.wantToken);
      EXPECT_EQ(loaded->config.TokenSHA256, TokenFingerprint(c.wantToken));
      EXPECT_EQ(ReadAll(store.PathOf(kTokenFile)), std::string(c.wantToken) + "\n");
    }
    EXPECT_FALSE(Exists(store.PathOf(kNewTokenFile)));
    EXPECT_THAT(NamesWithPrefix(store.Dir, ".tmp-"), IsEmpty());
  }
}

// Load alone (as status and the service's passes use it) finishes the rename too.
TEST_F(EnrolmentTest, LoadFinishesASaveKilledAfterTheRecord) {
  ASSERT_TRUE(store_.SaveEnrolment(RecordOf("old"), kOldToken));
  ASSERT_TRUE(saveEnrolmentSteps(store_, RecordOf("new"), kNewToken, 2));
  auto loaded = store_.Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->DeviceID, "new");
  EXPECT_EQ(store_.Token().value_or(""), kNewToken);
  EXPECT_FALSE(Exists(store_.PathOf(kNewTokenFile)));
}

// A token that belongs to no record and no side file to finish the pair: the token is never
// handed out with the record, and the message says what to do.
TEST_F(EnrolmentTest, PairThatDisagreesIsAnInterruptedEnrolment) {
  ASSERT_TRUE(store_.SaveEnrolment(RecordOf("old"), kOldToken));
  WriteAll(store_.PathOf(kTokenFile), std::string(kNewToken) + "\n");
  auto record = store_.Load();
  auto pair = store_.LoadEnrolment();
  ASSERT_FALSE(record);
  ASSERT_FALSE(pair);
  for (const Error& err : {record.error(), pair.error()}) {
    EXPECT_TRUE(errors::Is(err, ErrInterruptedEnrolment())) << err.Text();
    EXPECT_TRUE(errors::Is(err, ErrNotEnrolled())) << "handled as no enrolment";
    EXPECT_THAT(err.Text(), HasSubstr("run halvorix-agent enrol again"));
  }
  // Enrolling again puts it right.
  ASSERT_TRUE(store_.SaveEnrolment(RecordOf("new"), kNewToken));
  EXPECT_EQ(store_.LoadEnrolment()->config.DeviceID, "new");
}

// agent.json of an older version has no fingerprint: it goes with whatever token is there.
TEST_F(EnrolmentTest, RecordWithoutFingerprintTakesTheToken) {
  ASSERT_TRUE(store_.Save(RecordOf("old")));
  ASSERT_TRUE(store_.SaveToken(kOldToken));
  EXPECT_THAT(ReadAll(store_.PathOf(kConfigFile)), ::testing::Not(HasSubstr("token_sha256")));
  auto loaded = store_.LoadEnrolment();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->token, kOldToken);
}

// A record whose token file is missing loads (status shows the token as missing), but gives no pair.
TEST_F(EnrolmentTest, MissingTokenLoadsTheRecordButNoPair) {
  ASSERT_TRUE(store_.SaveEnrolment(RecordOf("old"), kOldToken));
  ASSERT_EQ(::unlink(store_.PathOf(kTokenFile).c_str()), 0);
  EXPECT_EQ(store_.Load()->DeviceID, "old");
  auto pair = store_.LoadEnrolment();
  ASSERT_FALSE(pair);
  EXPECT_TRUE(errors::Is(pair.error(), ErrNotEnrolled()));
  EXPECT_FALSE(errors::Is(pair.error(), ErrInterruptedEnrolment()));
}

// The outcome of a report is recorded on the enrolment it belongs to, with its fingerprint kept.
TEST_F(EnrolmentTest, UpdateKeepsTheFingerprintAndSkipsWhatChangeRefuses) {
  EXPECT_TRUE(store_.UpdateIfEnrolled([](Config&) {
    ADD_FAILURE() << "called without an enrolment";
    return true;
  }));
  EXPECT_FALSE(Exists(store_.Dir)) << "nothing made without an enrolment";

  ASSERT_TRUE(store_.SaveEnrolment(RecordOf("old"), kOldToken));
  ASSERT_TRUE(store_.UpdateIfEnrolled([](Config& c) {
    c.LastError = "refused";
    return true;
  }));
  ASSERT_TRUE(store_.UpdateIfEnrolled([](Config& c) {
    c.LastError = "not written";
    return false;
  }));
  auto loaded = store_.LoadEnrolment();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->config.LastError, "refused");
  EXPECT_EQ(loaded->config.TokenSHA256, TokenFingerprint(kOldToken));
}

// A side file that matches nothing, and one that is empty, are removed; the pair stays.
TEST_F(EnrolmentTest, TidyRemovesASideFileThatBelongsToNothing) {
  for (const std::string side : {"hxd1_stray\n", ""}) {
    ASSERT_TRUE(store_.SaveEnrolment(RecordOf("old"), kOldToken));
    WriteAll(store_.PathOf(kNewTokenFile), side);
    ASSERT_TRUE(store_.Tidy());
    EXPECT_FALSE(Exists(store_.PathOf(kNewTokenFile)));
    EXPECT_EQ(store_.LoadEnrolment()->token, kOldToken);
  }
}

TEST_F(EnrolmentTest, ForgetRemovesTheSideFile) {
  ASSERT_TRUE(saveEnrolmentSteps(store_, RecordOf("new"), kNewToken, 2));
  ASSERT_TRUE(store_.Forget());
  EXPECT_FALSE(Exists(store_.PathOf(kNewTokenFile)));
  EXPECT_FALSE(Exists(store_.PathOf(kConfigFile)));
}

TEST(WriterOfTest, ReadsTheIdAfterThePrefix) {
  const struct {
    const char* name;
    std::optional<long> want;
  } cases[] = {
      {".tmp-4711-Ab3xYz", 4711},
      {".tmp-1-x", 1},
      {".tmp-Ab3xYz", std::nullopt},  // an older version's name
      {".tmp-12ab-x", std::nullopt},
      {".tmp--x", std::nullopt},
      {".tmp-0-x", std::nullopt},
      {".tmp-4711", std::nullopt},
      {".tmp-99999999999999999999-x", std::nullopt},
      {"tmp-4711-x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(writerOf(c.name, ".tmp-"), c.want) << c.name;
  EXPECT_EQ(writerOf("status.json.new-815-q1w2e3", "status.json.new-"), 815);
}

void SetAge(const std::string& path, std::chrono::seconds age) {
  const auto then = std::chrono::system_clock::now() - age;
  const long secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
  struct timeval times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// A file of a writer that is gone goes at once, whatever its age; a living writer's file and a
// fresh one without an id stay until they are old.
TEST(RemoveTempFilesTest, GoneWritersFilesGoAtOnce) {
  TempDir tmp;
  const std::string gone = ".tmp-" + std::to_string(GonePid()) + "-aaaaaa";
  const std::string living = ".tmp-" + std::to_string(::getpid()) + "-bbbbbb";
  const std::string livingOld = ".tmp-" + std::to_string(::getpid()) + "-cccccc";
  for (const std::string& name : {gone, living, livingOld, std::string(".tmp-dddddd"), std::string(".tmp-eeeeee")}) {
    WriteAll(tmp / name, "x");
  }
  SetAge(tmp / livingOld, std::chrono::minutes(11));
  SetAge(tmp / ".tmp-eeeeee", std::chrono::minutes(11));
  ASSERT_TRUE(removeTempFiles(tmp.Path(), Now() - kTempFileAge));
  EXPECT_THAT(NamesWithPrefix(tmp.Path(), ".tmp-"), ::testing::UnorderedElementsAre(living, ".tmp-dddddd"));
}

// A folder given by name that is a link to another folder, or that belongs to another user, is
// not cleaned: the removal must not be led into a folder that someone else chose. The store's
// own cleanup (before a write, Tidy, Forget) goes the same way.
TEST(RemoveTempFilesTest, OnlyInTheUsersOwnRealFolder) {
  TempDir tmp;
  const std::string elsewhere = tmp / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  const std::string orphan = ".tmp-" + std::to_string(GonePid()) + "-aaaaaa";
  const std::string linked = tmp / "linked";
  ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
  WriteAll(elsewhere + "/" + orphan, "x");

  auto viaLink = removeTempFiles(linked, std::nullopt);
  ASSERT_FALSE(viaLink);
  // Linux says "not a directory" for a link opened with O_DIRECTORY|O_NOFOLLOW, others "too many
  // levels of symbolic links": either way the link is not followed.
  EXPECT_THAT(viaLink.error().Text(), HasSubstr("open " + linked + ": "));
  EXPECT_TRUE(Exists(elsewhere + "/" + orphan));
  const Store store{linked, false};
  EXPECT_FALSE(store.Tidy());
  EXPECT_FALSE(store.Forget());
  EXPECT_TRUE(Exists(elsewhere + "/" + orphan));

  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(elsewhere.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(removeTempFiles(elsewhere, std::nullopt)) << "nothing of ours is there";
    EXPECT_TRUE(Exists(elsewhere + "/" + orphan));
    ASSERT_EQ(::chown(elsewhere.c_str(), 0, 0), 0);
  }
  ASSERT_TRUE(removeTempFiles(elsewhere, std::nullopt));
  EXPECT_FALSE(Exists(elsewhere + "/" + orphan));
}

}  // namespace
}  // namespace halvorix::config
