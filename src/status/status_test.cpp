#include "status/status.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "base/testing/time_at.h"

namespace halvorix::status {
namespace {

using ::halvorix::testing::Exists;
using ::halvorix::testing::ModeOf;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::halvorix::testing::NamesWithPrefix;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using ::halvorix::testing::At;

Status Full() {
  Status s;
  s.State = "error";
  s.Version = "0.6.0";
  s.PID = 4242;
  s.Server = "https://app.halvorix.com";
  s.Workspace = "Acme";
  s.DeviceID = "dev-1";
  s.LastSentAt = At("2026-12-15T04:00:00Z");
  s.LastError = "Halvorix answered HTTP 503";
  s.NextAttemptAt = At("2026-12-15T05:07:10.25Z");
  s.UpdatedAt = At("2026-12-15T05:06:07Z");
  s.ScannerOn = true;
  s.LastScanAt = At("2026-12-14T23:00:00Z");
  return s;
}

TEST(StatusPathsTest, SystemAndUser) {
  EXPECT_EQ(SystemPath(), "/Library/Application Support/Halvorix/Status/status.json");
  EXPECT_EQ(UserPath("/Users/anna/Library/Application Support/Halvorix/Agent"),
            "/Users/anna/Library/Application Support/Halvorix/Agent/status.json");
}

TEST(StatusWriteTest, WritesEveryKeyInOrderAndOmitsEmptyOnes) {
  TempDir tmp;
  const std::string path = tmp / "status.json";
  ASSERT_TRUE(Write(path, Full()));
  EXPECT_EQ(ReadAll(path),
            "{\n"
            "  \"state\": \"error\",\n"
            "  \"version\": \"0.6.0\",\n"
            "  \"pid\": 4242,\n"
            "  \"server\": \"https://app.halvorix.com\",\n"
            "  \"workspace\": \"Acme\",\n"
            "  \"device_id\": \"dev-1\",\n"
            "  \"last_sent_at\": \"2026-12-15T04:00:00Z\",\n"
            "  \"last_error\": \"Halvorix answered HTTP 503\",\n"
            "  \"next_attempt_at\": \"2026-12-15T05:07:10.25Z\",\n"
            "  \"updated_at\": \"2026-12-15T05:06:07Z\",\n"
            "  \"scanner_on\": true,\n"
            "  \"last_scan_at\": \"2026-12-14T23:00:00Z\"\n"
            "}\n");

  Status bare;
  bare.State = "not_enrolled";
  bare.Version = "0.6.0";
  bare.PID = 1;
  bare.UpdatedAt = At("2026-12-15T05:06:07Z");
  ASSERT_TRUE(Write(path, bare));
  EXPECT_EQ(ReadAll(path),
            "{\n"
            "  \"state\": \"not_enrolled\",\n"
            "  \"version\": \"0.6.0\",\n"
            "  \"pid\": 1,\n"
            "  \"updated_at\": \"2026-12-15T05:06:07Z\"\n"
            "}\n");
  EXPECT_FALSE(Exists(path + ".new"));
}

TEST(StatusWriteTest, FileAndFoldersBecomeReadableByEveryone) {
  ScopedUmask mask(077);
  TempDir tmp;
  // The system layout with folders that exist with narrower modes, and one that does not.
  const std::string halvorix = tmp / "Application Support/Halvorix";
  std::filesystem::create_directories(halvorix + "/Status");
  ASSERT_EQ(::chmod(halvorix.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((halvorix + "/Status").c_str(), 0700), 0);
  WriteAll(halvorix + "/Status/status.json.new", "stale");
  ASSERT_EQ(::chmod((halvorix + "/Status/status.json.new").c_str(), 0600), 0);

  ASSERT_TRUE(Write(halvorix + "/Status/status.json", Full()));
  EXPECT_EQ(ModeOf(halvorix), 0755);
  EXPECT_EQ(ModeOf(halvorix + "/Status"), 0755);
  EXPECT_EQ(ModeOf(halvorix + "/Status/status.json"), 0644);

  // A parent with another name keeps its mode.
  const std::string other = tmp / "Other";
  std::filesystem::create_directories(other + "/Agent");
  ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((other + "/Agent").c_str(), 0700), 0);
  ASSERT_TRUE(Write(UserPath(other + "/Agent"), Full()));
  EXPECT_EQ(ModeOf(other), 0700);
  EXPECT_EQ(ModeOf(other + "/Agent"), 0755);
  EXPECT_EQ(ModeOf(other + "/Agent/status.json"), 0644);

  // A private folder (a per-user store's) is made or kept private, and its "Halvorix" parent
  // is left as it is.
  const std::string user = tmp / "user/Halvorix";
  std::filesystem::create_directories(user + "/Agent");
  ASSERT_EQ(::chmod(user.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((user + "/Agent").c_str(), 0755), 0);
  ASSERT_TRUE(Write(UserPath(user + "/Agent"), Full(), kPrivateFolder));
  EXPECT_EQ(ModeOf(user), 0700);
  EXPECT_EQ(ModeOf(user + "/Agent"), 0700);
  EXPECT_EQ(ModeOf(user + "/Agent/status.json"), 0644);
  ASSERT_TRUE(Write(tmp / "fresh/Agent/status.json", Full(), kPrivateFolder));
  EXPECT_EQ(ModeOf(tmp / "fresh/Agent"), 0700);

  // Missing folders are made.
  ASSERT_TRUE(Write(tmp / "new/Halvorix/Status/status.json", Full()));
  EXPECT_EQ(ModeOf(tmp / "new/Halvorix"), 0755);
  EXPECT_EQ(ModeOf(tmp / "new/Halvorix/Status/status.json"), 0644);
}

TEST(StatusWriteTest, FailuresLeaveTheOldFile) {
  TempDir tmp;
  WriteAll(tmp / "plain", "x");
  auto written = Write(tmp / "plain/Status/status.json", Full());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "mkdir " + tmp / "plain" + ": not a directory");

  // A non-empty folder in place of the file cannot be replaced.
  std::filesystem::create_directories(tmp / "s/status.json/x");
  written = Write(tmp / "s/status.json", Full());
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().Text(), StartsWith("rename " + tmp / "s/status.json.new-"));
  EXPECT_THAT(written.error().Text(), HasSubstr(" " + tmp / "s/status.json: "));
  EXPECT_THAT(NamesWithPrefix(tmp / "s", "status.json.new"), IsEmpty());
}

// Whoever can write into the folder may plant things where a fixed temporary name would go; the
// writer neither follows nor truncates nor waits on them, and every write still succeeds.
TEST(StatusWriteTest, ThingsPlantedBesideTheFileAreLeftAlone) {
  TempDir tmp;
  const std::string path = tmp / "s/status.json";
  std::filesystem::create_directories(tmp / "s");
  WriteAll(tmp / "victim", "keep");
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [&](const std::string& at) { std::filesystem::create_symlink(tmp / "victim", at); }},
      {"hard link", [&](const std::string& at) { std::filesystem::create_hard_link(tmp / "victim", at); }},
      {"FIFO", [&](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string planted = path + ".new";
    std::filesystem::remove(planted);
    c.plant(planted);
    for (int i = 0; i < 2; ++i) {
      auto written = Write(path, Full());
      ASSERT_TRUE(written) << written.error().Text();
    }
    EXPECT_EQ(ReadAll(tmp / "victim"), "keep");
    EXPECT_EQ(Read({path}).status->Workspace, "Acme");
    EXPECT_EQ(ModeOf(path), 0644);
    EXPECT_THAT(NamesWithPrefix(tmp / "s", "status.json.new-"), IsEmpty());
  }
}

// A writer killed before its rename leaves its temporary file: the next write removes it when
// its writer is gone, and leaves alone a fresh one of a writer that may still be at work.
TEST(StatusWriteTest, LeftoversOfWritersThatAreGoneAreRemoved) {
  TempDir tmp;
  const std::string path = tmp / "s/status.json";
  ASSERT_TRUE(Write(path, Full()));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string gone = "status.json.new-" + std::to_string(child) + "-aaaaaa";
  const std::string living = "status.json.new-" + std::to_string(::getpid()) + "-bbbbbb";
  for (const std::string& name : {gone, living, std::string("status.json.new-cccccc")}) WriteAll(tmp / ("s/" + name), "{");
  ASSERT_TRUE(Write(path, Full()));
  EXPECT_THAT(NamesWithPrefix(tmp / "s", "status.json.new-"),
              ::testing::UnorderedElementsAre(living, "status.json.new-cccccc"));
}

// Two writers at once (the service and a run started by hand): each record has a size and a
// filling of its own, so a reader sees either one writer's record whole or notices the mix.
// However the writers happen to interleave, no read may find a torn file.
TEST(StatusWriteTest, TwoWritersNeverLeaveATornFile) {
  TempDir tmp;
  const std::string path = tmp / "status.json";
  auto record = [](int writer, int n) {
    Status s;
    s.State = "ok";
    s.PID = writer;
    s.DeviceID = std::to_string(n);
    s.Workspace = std::string(writer == 0 ? 3000 + n % 97 : 10 + n % 13, writer == 0 ? 'a' : 'b');
    s.UpdatedAt = At("2026-12-15T05:06:07Z");
    return s;
  };
  ASSERT_TRUE(Write(path, record(0, 0)));
  constexpr int kWrites = 600;
  std::atomic<int> running{2};
  std::atomic<int> failed_writes{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kWrites; ++n) {
        if (!Write(path, record(w, n))) failed_writes++;
      }
      running--;
    });
  }
  int reads = 0;
  std::vector<std::string> torn;
  while (running.load() > 0 || reads == 0) {
    ++reads;
    const ReadResult got = Read({path});
    if (!got.status) {
      torn.push_back(got.err.Text());
      continue;
    }
    const Status& s = *got.status;
    int n = -1;
    if (s.PID < 0 || s.PID > 1 || std::sscanf(s.DeviceID.c_str(), "%d", &n) != 1 ||
        s.Workspace != record(static_cast<int>(s.PID), n).Workspace) {
      torn.push_back("mixed record from writer " + std::to_string(s.PID));
    }
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed_writes.load(), 0);
  EXPECT_THAT(torn, IsEmpty()) << torn.size() << " torn reads in " << reads;
  EXPECT_THAT(NamesWithPrefix(tmp.Path(), "status.json.new"), IsEmpty());
}

TEST(StatusReadTest, ReadsBackWhatWasWritten) {
  TempDir tmp;
  ASSERT_TRUE(Write(tmp / "b/status.json", Full()));
  const ReadResult got = Read({tmp / "a/status.json", tmp / "b/status.json"});
  ASSERT_TRUE(got.status) << got.err.Text();
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.path, tmp / "b/status.json");
  const Status& s = *got.status;
  EXPECT_EQ(s.State, "error");
  EXPECT_EQ(s.PID, 4242);
  EXPECT_EQ(s.Workspace, "Acme");
  EXPECT_EQ(s.NextAttemptAt, At("2026-12-15T05:07:10.25Z"));
  EXPECT_EQ(s.UpdatedAt, At("2026-12-15T05:06:07Z"));
  EXPECT_TRUE(s.ScannerOn);
  EXPECT_EQ(s.LastScanAt, At("2026-12-14T23:00:00Z"));
}

TEST(StatusReadTest, SkipsMissingAndForbiddenFilesButStopsAtOtherFailures) {
  const std::string good = EncodeIndented(ToJson(Full()));
  auto reader = [&](const std::string& path) -> Result<std::string> {
    if (path == "forbidden") return Fail(errors::PathError("open", path, EACCES));
    if (path == "missing") return Fail(errors::PathError("open", path, ENOENT));
    if (path == "broken") return std::string("{\"state\": ");
    if (path == "wrong") return std::string("{\"pid\": \"many\"}");
    if (path == "io") return Fail(errors::PathError("read", path, EIO));
    return good;
  };
  ReadResult got = Read({"forbidden", "missing", "good"}, reader);
  ASSERT_TRUE(got.status);
  EXPECT_EQ(got.path, "good");

  for (const char* failing : {"broken", "wrong", "io"}) {
    got = Read({"missing", failing, "good"}, reader);
    EXPECT_FALSE(got.status) << failing;
    EXPECT_EQ(got.path, failing);
    EXPECT_TRUE(got.err) << failing;
  }

  got = Read({"missing", "forbidden"}, reader);
  EXPECT_FALSE(got.status);
  EXPECT_EQ(got.path, "");
  EXPECT_EQ(got.err.Text(), "no such file or directory");
  got = Read({}, reader);
  EXPECT_EQ(got.err.Text(), "no such file or directory");
}

TEST(StatusReadTest, FileTheUserMayNotReadIsSkipped) {
  TempDir tmp;
  const std::string forbidden = tmp / "system/status.json";
  const std::string mine = tmp / "user/status.json";
  ASSERT_TRUE(Write(forbidden, Full()));
  ASSERT_TRUE(Write(mine, Full()));
  ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
  auto read_as_unprivileged = [&]() -> bool {
    const ReadResult got = Read({forbidden, mine});
    return got.status && got.path == mine;
  };
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(forbidden.c_str(), 0), 0);
    EXPECT_TRUE(read_as_unprivileged());
    return;
  }
  // The superuser reads everything: look as an ordinary user from a child process.
  ASSERT_EQ(::chmod(forbidden.c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(read_as_unprivileged() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(StatusReadTest, BrokenFileOnDiskIsReportedWithItsPath) {
  TempDir tmp;
  WriteAll(tmp / "status.json", "{\"state\": \"ok\",");
  ASSERT_TRUE(Write(tmp / "b/status.json", Full()));
  const ReadResult got = Read({tmp / "status.json", tmp / "b/status.json"});
  EXPECT_FALSE(got.status);
  EXPECT_EQ(got.path, tmp / "status.json");
  EXPECT_THAT(got.err.Text(), StartsWith("invalid JSON"));
}

}  // namespace
}  // namespace halvorix::status
