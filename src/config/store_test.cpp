#include "config/store.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/quote.h"
#include "base/testing/temp_dir.h"
#include "base/testing/time_at.h"

namespace halvorix::config {
namespace {

using ::halvorix::testing::Exists;
using ::halvorix::testing::ModeOf;
using ::halvorix::testing::NamesWithPrefix;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ::halvorix::testing::At;

Config Minimal() {
  Config c;
  c.Server = "https://h.example";
  c.DeviceID = "d";
  return c;
}

constexpr const char* kSecretToken = "hxd1_SECRET-device-token-7f3a9c";

class StoreTest : public ::testing::Test {
 protected:
  ScopedUmask mask_{022};
  TempDir tmp_;
  Store store_{tmp_ / "Halvorix/Agent", false};
  std::string ConfigPath() const { return store_.Dir + "/agent.json"; }
};

TEST_F(StoreTest, SavesEveryFieldInRecordOrderWithWholeSeconds) {
  Config c;
  c.Server = "https://app.halvorix.com";
  c.DeviceID = "dev-42";
  c.WorkspaceID = 7;
  c.WorkspaceName = "Acme";
  c.ReportPath = "/api/v1/agents/report";
  c.ReportEverySeconds = 14400;
  c.EnrolledAt = At("2026-12-15T05:06:07.891Z");
  c.LastSentAt = At("2026-12-15T06:00:00+01:00");
  c.LastError = "Halvorix answered HTTP 500";
  c.LastErrorAt = At("2026-12-15T05:30:00.5Z");
  ASSERT_TRUE(store_.Save(c));

  EXPECT_EQ(ReadAll(ConfigPath()),
            "{\n"
            "  \"server\": \"https://app.halvorix.com\",\n"
            "  \"device_id\": \"dev-42\",\n"
            "  \"workspace_id\": 7,\n"
            "  \"workspace_name\": \"Acme\",\n"
            "  \"report_path\": \"/api/v1/agents/report\",\n"
            "  \"report_every_seconds\": 14400,\n"
            "  \"enrolled_at\": \"2026-12-15T05:06:07Z\",\n"
            "  \"last_sent_at\": \"2026-12-15T05:00:00Z\",\n"
            "  \"last_error\": \"Halvorix answered HTTP 500\",\n"
            "  \"last_error_at\": \"2026-12-15T05:30:00Z\"\n"
            "}\n");

  auto loaded = store_.Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->Server, c.Server);
  EXPECT_EQ(loaded->WorkspaceID, 7);
  EXPECT_EQ(loaded->WorkspaceName, "Acme");
  EXPECT_EQ(loaded->ReportEverySeconds, 14400);
  EXPECT_EQ(loaded->EnrolledAt, At("2026-12-15T05:06:07Z"));
  EXPECT_EQ(loaded->LastSentAt, At("2026-12-15T05:00:00Z"));
  EXPECT_EQ(loaded->LastError, c.LastError);
  EXPECT_EQ(loaded->LastErrorAt, At("2026-12-15T05:30:00Z"));
}

TEST_F(StoreTest, LeavesOutEmptyOptionalFieldsButAlwaysWritesTheRest) {
  Config c;
  c.Server = "https://h.example";
  c.DeviceID = "d";
  c.EnrolledAt = At("2026-01-02T03:04:05Z");
  ASSERT_TRUE(store_.Save(c));
  EXPECT_EQ(ReadAll(ConfigPath()),
            "{\n"
            "  \"server\": \"https://h.example\",\n"
            "  \"device_id\": \"d\",\n"
            "  \"workspace_id\": 0,\n"
            "  \"report_path\": \"\",\n"
            "  \"report_every_seconds\": 0,\n"
            "  \"enrolled_at\": \"2026-01-02T03:04:05Z\"\n"
            "}\n");
  auto loaded = store_.Load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->LastSentAt);
  EXPECT_FALSE(loaded->LastErrorAt);
}

TEST_F(StoreTest, FilesArePrivateInAPrivateFolderAndNoTemporaryFileStays) {
  // The folder already exists with a looser mode; the parent does not exist yet.
  TempDir other;
  Store store{other / "Support/Halvorix/Agent", false};
  ASSERT_EQ(::mkdir((other / "Support").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((other / "Support/Halvorix").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(store.Dir.c_str(), 0755), 0);
  ASSERT_EQ(ModeOf(store.Dir), 0755);

  Config c = Minimal();
  ASSERT_TRUE(store.Save(c));
  ASSERT_TRUE(store.SaveToken(kSecretToken));
  EXPECT_EQ(ModeOf(store.Dir), 0700);
  EXPECT_EQ(ModeOf(store.Dir + "/agent.json"), 0600);
  EXPECT_EQ(ModeOf(store.Dir + "/device.token"), 0600);
  EXPECT_THAT(NamesWithPrefix(store.Dir, ".tmp-"), ::testing::IsEmpty());

  // A parent that ensureDir has to make is 0755.
  ASSERT_TRUE(store_.Save(c));
  EXPECT_EQ(ModeOf(tmp_ / "Halvorix"), 0755);
  EXPECT_EQ(ModeOf(store_.Dir), 0700);
}

TEST_F(StoreTest, LoadReportsMissingDamagedAndIncompleteFiles) {
  EXPECT_TRUE(errors::Is(store_.Load().error(), ErrNotEnrolled()));
  EXPECT_EQ(store_.Load().error().Text(), "this machine is not enrolled: run halvorix-agent enrol first");

  std::filesystem::create_directories(store_.Dir);
  const std::string path = ConfigPath();
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // expected text, or its beginning for decoding failures
    bool prefix;
  };
  const Case cases[] = {
      {"empty", "", "read " + path + ": invalid JSON", true},
      {"truncated", "{\n  \"server\": \"https://h.example\",\n  \"devi", "read " + path + ": invalid JSON", true},
      {"array", "[1, 2]", "read " + path + ": json: cannot read array", true},
      {"wrong type", R"({"server": "https://h", "device_id": 5})", "read " + path + ": json: device_id is number",
       true},
      {"bad time", R"({"server": "https://h", "device_id": "d", "enrolled_at": "yesterday"})",
       "read " + path + ": json: enrolled_at", true},
      {"no server", R"({"device_id": "d"})", path + " is incomplete; enrol again with -force", false},
      {"empty device id", R"({"server": "https://h", "device_id": ""})",
       path + " is incomplete; enrol again with -force", false},
  };
  for (const Case& c : cases) {
    WriteAll(path, c.content);
    auto loaded = store_.Load();
    ASSERT_FALSE(loaded) << c.name;
    if (c.prefix) {
      EXPECT_THAT(loaded.error().Text(), StartsWith(c.message)) << c.name;
    } else {
      EXPECT_EQ(loaded.error().Text(), c.message) << c.name;
    }
    EXPECT_FALSE(errors::Is(loaded.error(), ErrNotEnrolled())) << c.name;
  }

  WriteAll(path, R"({"server": "https://h", "device_id": "d", "future_key": {"x": [1]}})");
  auto loaded = store_.Load();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->DeviceID, "d");
}

TEST_F(StoreTest, LoadPassesOtherReadFailuresOnUnchanged) {
  std::filesystem::create_directories(ConfigPath());  // a folder where the file should be
  auto loaded = store_.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "read " + ConfigPath() + ": is a directory");
  EXPECT_FALSE(errors::Is(loaded.error(), ErrNotEnrolled()));
}

TEST_F(StoreTest, TokenIsTrimmedAndBlankMeansNotEnrolled) {
  EXPECT_FALSE(store_.HasToken());
  EXPECT_TRUE(errors::Is(store_.Token().error(), ErrNotEnrolled()));

  ASSERT_TRUE(store_.SaveToken(kSecretToken));
  EXPECT_EQ(ReadAll(store_.Dir + "/device.token"), std::string(kSecretToken) + "\n");
  EXPECT_EQ(store_.Token().value(), kSecretToken);
  EXPECT_TRUE(store_.HasToken());

  for (const char* content : {"\n", "  \t\r\n ", ""}) {
    WriteAll(store_.Dir + "/device.token", content);
    auto token = store_.Token();
    ASSERT_FALSE(token);
    EXPECT_TRUE(errors::Is(token.error(), ErrNotEnrolled())) << Quote(content);
  }
  WriteAll(store_.Dir + "/device.token", "");
  EXPECT_FALSE(store_.HasToken());
  WriteAll(store_.Dir + "/device.token", "  hxd1_abc \r\n  ");
  EXPECT_EQ(store_.Token().value(), "hxd1_abc");
}

TEST_F(StoreTest, ForgetRemovesOnlyTheEnrolment) {
  EXPECT_TRUE(store_.Forget());  // nothing there: fine

  std::filesystem::create_directories(store_.Dir);
  WriteAll(ConfigPath(), "{}");
  EXPECT_TRUE(store_.Forget());
  EXPECT_FALSE(Exists(ConfigPath()));

  ASSERT_TRUE(store_.Save(Minimal()));
  ASSERT_TRUE(store_.SaveToken(kSecretToken));
  ASSERT_TRUE(store_.SavePending("", "hxe1_x"));
  Scanner on;
  on.Enabled = true;
  ASSERT_TRUE(store_.SaveScanner(on));
  ASSERT_TRUE(store_.Forget());
  EXPECT_FALSE(Exists(ConfigPath()));
  EXPECT_FALSE(Exists(store_.Dir + "/device.token"));
  EXPECT_TRUE(Exists(store_.Dir + "/enrol.ini"));
  EXPECT_TRUE(Exists(store_.Dir + "/scanner.json"));
  EXPECT_TRUE(errors::Is(store_.Load().error(), ErrNotEnrolled()));
  EXPECT_TRUE(store_.Forget());  // twice is fine
}

TEST_F(StoreTest, ForgetTriesBothFilesAndJoinsTheFailures) {
  // Non-empty folders in place of both files cannot be removed, even by the superuser.
  std::filesystem::create_directories(store_.Dir + "/device.token/x");
  std::filesystem::create_directories(ConfigPath() + "/x");
  auto forgot = store_.Forget();
  ASSERT_FALSE(forgot);
  const std::string& text = forgot.error().Text();
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos) << text;
  EXPECT_THAT(text.substr(0, newline), StartsWith("remove " + store_.Dir + "/device.token: "));
  EXPECT_THAT(text.substr(newline + 1), StartsWith("remove " + ConfigPath() + ": "));
  // Both failures stay reachable, not only the first.
  const auto causes = forgot.error().Causes();
  ASSERT_EQ(causes.size(), 2u);
  EXPECT_THAT(causes[0].Text(), StartsWith("remove " + store_.Dir + "/device.token: "));
  EXPECT_THAT(causes[1].Text(), StartsWith("remove " + ConfigPath() + ": "));
  for (const Error& cause : causes) EXPECT_NE(errors::As<Errno>(cause), nullptr) << cause.Text();
}

void SetAge(const std::string& path, std::chrono::seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const timeval times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                            {std::chrono::system_clock::to_time_t(when), 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// A writer killed between creating its temporary file and the rename leaves a copy of what it
// wrote (the token, for SaveToken). Forget takes every such copy; a later write takes the old
// ones and leaves alone those a writer may be filling right now.
TEST_F(StoreTest, TemporaryCopiesOfInterruptedWritesAreRemoved) {
  ASSERT_TRUE(store_.SaveToken(kSecretToken));
  const std::vector<std::pair<std::string, std::chrono::seconds>> left = {
      {".tmp-old1", std::chrono::hours(5)}, {".tmp-old2", std::chrono::minutes(11)},
      {".tmp-fresh", std::chrono::seconds(0)}};
  for (const auto& [name, age] : left) {
    WriteAll(store_.Dir + "/" + name, kSecretToken);
    SetAge(store_.Dir + "/" + name, age);
  }
  WriteAll(store_.Dir + "/tmp-not-ours", "x");
  ASSERT_TRUE(store_.Save(Minimal()));
  EXPECT_THAT(NamesWithPrefix(store_.Dir, ".tmp-"), ::testing::ElementsAre(".tmp-fresh"));

  ASSERT_TRUE(store_.Forget());
  EXPECT_THAT(NamesWithPrefix(store_.Dir, ".tmp-"), ::testing::IsEmpty());
  EXPECT_TRUE(Exists(store_.Dir + "/tmp-not-ours"));
  EXPECT_FALSE(Exists(store_.Dir + "/device.token"));
}

// The folder holds the token: one that is a link, or that another user made (and could read
// whatever mode it gets), is refused, and nothing is written through it.
TEST_F(StoreTest, FolderThatIsALinkOrSomeoneElsesIsRefused) {
  std::filesystem::create_directories(tmp_ / "Halvorix");
  std::filesystem::create_directories(tmp_ / "elsewhere");
  ASSERT_EQ(::chmod((tmp_ / "elsewhere").c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(tmp_ / "elsewhere", store_.Dir);
  auto saved = store_.SaveToken(kSecretToken);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(),
            store_.Dir + " is a symbolic link, not a folder; remove it or pass another -config-dir");
  EXPECT_FALSE(store_.Save(Minimal()));
  EXPECT_THAT(NamesWithPrefix(tmp_ / "elsewhere", ""), ::testing::IsEmpty());
  EXPECT_EQ(ModeOf(tmp_ / "elsewhere"), 0755);

  std::filesystem::remove(store_.Dir);
  ASSERT_EQ(::mkdir(store_.Dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(store_.Dir.c_str(), 0777), 0);
  if (::chown(store_.Dir.c_str(), ::geteuid() + 1, ::getegid()) != 0) {
    GTEST_SKIP() << "giving a folder to another user needs the superuser";
  }
  saved = store_.SaveToken(kSecretToken);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(), fmt::format("{} belongs to another user (uid {}); remove it or pass another "
                                              "-config-dir",
                                              store_.Dir, ::geteuid() + 1));
  EXPECT_THAT(NamesWithPrefix(store_.Dir, ""), ::testing::IsEmpty());
  EXPECT_EQ(ModeOf(store_.Dir), 0777);
}

// A file of the store that has grown huge (planted, or damaged) is refused before it is read
// whole or parsed.
TEST_F(StoreTest, OversizedFilesAreRefused) {
  std::filesystem::create_directories(store_.Dir);
  struct Case {
    const char* name;
    std::string fill;
    std::function<std::string()> read;  // the error text, empty on success
  };
  auto failure = [](const auto& result) { return result ? std::string() : result.error().Text(); };
  const std::string spaces(kReadFileLimit, ' ');
  const std::vector<Case> cases = {
      {"agent.json", spaces + "{}", [&] { return failure(store_.Load()); }},
      {"device.token", spaces + "hxd1_x", [&] { return failure(store_.Token()); }},
      {"scanner.json", spaces + "{}", [&] { return failure(store_.Scanner()); }},
      {"enrol.ini", "[enrol]\n" + spaces, [&] { return failure(store_.Pending()); }},
  };
  for (const auto& c : cases) {
    WriteAll(store_.Dir + "/" + c.name, c.fill);
    EXPECT_EQ(c.read(), fmt::format("read {}/{}: file is larger than {} bytes", store_.Dir, c.name, kReadFileLimit))
        << c.name;
    // One byte less is read as usual.
    WriteAll(store_.Dir + "/" + c.name, c.fill.substr(1));
    EXPECT_THAT(c.read(), ::testing::Not(HasSubstr("larger than"))) << c.name;
  }
}

TEST_F(StoreTest, FolderThatCannotBeMadeIsReportedWithoutTheToken) {
  WriteAll(tmp_ / "file", "x");
  Store inside_file{tmp_ / "file/Halvorix/Agent", false};
  auto saved = inside_file.SaveToken(kSecretToken);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), StartsWith("create " + tmp_ / "file/Halvorix" + ": mkdir "));
  EXPECT_THAT(saved.error().Text(), HasSubstr("not a directory"));
  EXPECT_THAT(saved.error().Text(), ::testing::Not(HasSubstr(kSecretToken)));

  Store is_file{tmp_ / "file", false};
  saved = is_file.SaveToken(kSecretToken);
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().Text(), ::testing::Not(HasSubstr(kSecretToken)));
  EXPECT_EQ(ReadAll(tmp_ / "file"), "x");

  // The parent is there but the folder itself cannot be made.
  Store too_long{tmp_ / std::string(300, 'n'), false};
  auto made = too_long.ensureDir();
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(), "create " + too_long.Dir + ": mkdir " + too_long.Dir + ": file name too long");
}

TEST(OpenTest, NamedFolderIsNeverTheSystemStore) {
  auto store = Open("some/relative/dir");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Dir, "some/relative/dir");
  EXPECT_FALSE(store->System);
}

TEST(OpenTest, WithoutHomeOnlyTheSuperuserHasAFolder) {
  const char* saved = std::getenv("HOME");
  const std::string old = saved ? saved : "";
  ::setenv("HOME", "", 1);
  auto store = Open("");
  if (saved) ::setenv("HOME", old.c_str(), 1);
  if (::geteuid() == 0) {
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Dir, "/Library/Application Support/Halvorix/Agent");
    EXPECT_TRUE(store->System);
  } else {
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().Text(), "could not work out where to keep the enrolment; pass -config-dir");
  }
}

}  // namespace
}  // namespace halvorix::config
