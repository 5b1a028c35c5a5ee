#include "logfile/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace halvorix::logfile {
namespace {

using ::halvorix::testing::Exists;
using ::halvorix::testing::ModeOf;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;

std::int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class FileTest : public ::testing::Test {
 protected:
  ScopedUmask mask_{022};
  TempDir tmp_;
  std::string log_ = tmp_ / "Logs/Halvorix/agent.log";
  std::string older_ = log_ + ".1";

  std::shared_ptr<File> MustOpen(std::int64_t max) {
    auto file = File::Open(log_, max);
    EXPECT_TRUE(file) << file.error().Text();
    return file ? *file : nullptr;
  }
  void MustWrite(File& f, const std::string& bytes) {
    auto n = f.Write(bytes);
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, bytes.size());
  }
};

TEST_F(FileTest, OpenMakesTheFoldersAndAppends) {
  auto file = MustOpen(100);
  ASSERT_TRUE(file);
  EXPECT_EQ(ModeOf(tmp_ / "Logs"), 0755);
  EXPECT_EQ(ModeOf(tmp_ / "Logs/Halvorix"), 0755);
  EXPECT_EQ(ModeOf(log_), 0644);
  MustWrite(*file, "one\n");
  ASSERT_TRUE(file->Close());

  file = MustOpen(100);
  MustWrite(*file, "two\n");
  EXPECT_EQ(ReadAll(log_), "one\ntwo\n");
  EXPECT_FALSE(Exists(older_));
}

// A write the disk can take only part of (a file-size limit stands in for a full disk) leaves no
// piece of the line behind, so that the next line starts on a line of its own.
TEST_F(FileTest, PartOfALineIsCutOffWhenTheDiskFills) {
  auto file = MustOpen(1 << 20);
  ASSERT_TRUE(file);
  MustWrite(*file, "one\n");
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = before;
  tight.rlim_cur = 4 + 3;  // room for three bytes of the next line
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto failed = file->Write("a longer line\n");
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Text(), ::testing::HasSubstr("write "));
  MustWrite(*file, "three\n");
  EXPECT_EQ(ReadAll(log_), "one\nthree\n");
}

TEST_F(FileTest, CapBelowOneMeansOneMebibyte) {
  for (std::int64_t cap : {0, -1, -4096}) {
    std::filesystem::remove_all(tmp_ / "Logs");
    auto file = MustOpen(cap);
    ASSERT_TRUE(file);
    MustWrite(*file, std::string(1'000'000, 'a'));
    MustWrite(*file, std::string(48'576, 'b'));  // exactly the cap: no rotation
    EXPECT_EQ(SizeOf(log_), 1'048'576) << cap;
    EXPECT_FALSE(Exists(older_)) << cap;
    MustWrite(*file, "c");
    EXPECT_EQ(SizeOf(older_), 1'048'576) << cap;
    EXPECT_EQ(ReadAll(log_), "c") << cap;
  }
}

TEST_F(FileTest, ExistingContentCountsTowardsTheCap) {
  std::filesystem::create_directories(tmp_ / "Logs/Halvorix");
  const std::string old(900'000, 'o');
  WriteAll(log_, old);
  auto file = MustOpen(1'048'576);
  ASSERT_TRUE(file);
  const std::string fresh(200'000, 'n');
  MustWrite(*file, fresh);
  EXPECT_EQ(ReadAll(older_), old);
  EXPECT_EQ(ReadAll(log_), fresh);
}

TEST_F(FileTest, OversizedWriteGoesWholeIntoAnEmptyFileAndTheNextRotates) {
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  MustWrite(*file, "a line much longer than the cap\n");
  EXPECT_EQ(ReadAll(log_), "a line much longer than the cap\n");
  EXPECT_FALSE(Exists(older_));
  MustWrite(*file, "next\n");
  EXPECT_EQ(ReadAll(older_), "a line much longer than the cap\n");
  EXPECT_EQ(ReadAll(log_), "next\n");
}

TEST_F(FileTest, OnlyOneOlderGenerationIsKept) {
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  for (const char* line : {"first...\n", "second..\n", "third...\n", "fourth..\n"}) MustWrite(*file, line);
  EXPECT_EQ(ReadAll(older_), "third...\n");
  EXPECT_EQ(ReadAll(log_), "fourth..\n");
  EXPECT_FALSE(Exists(log_ + ".2"));
  EXPECT_EQ(ModeOf(log_), 0644);
}

TEST_F(FileTest, WriteReachingTheCapExactlyDoesNotRotate) {
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  MustWrite(*file, "12345");
  MustWrite(*file, "67890");
  EXPECT_FALSE(Exists(older_));
  EXPECT_EQ(ReadAll(log_), "1234567890");
  MustWrite(*file, "x");
  EXPECT_EQ(ReadAll(older_), "1234567890");
  EXPECT_EQ(ReadAll(log_), "x");
}

TEST_F(FileTest, LoggingResumesAfterTheFileCouldNotBeReopened) {
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  MustWrite(*file, "12345678");
  std::filesystem::remove_all(tmp_ / "Logs");  // rotation can neither rename nor reopen
  auto lost = file->Write("lost\n");
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().Text(), "open " + log_ + ": no such file or directory");

  std::filesystem::create_directories(tmp_ / "Logs/Halvorix");
  MustWrite(*file, "back\n");
  EXPECT_EQ(ReadAll(log_), "back\n");
  MustWrite(*file, "again\n");  // 11 bytes: rotates as usual
  EXPECT_EQ(ReadAll(older_), "back\n");
  EXPECT_EQ(ReadAll(log_), "again\n");
}

TEST_F(FileTest, FileThatCannotBeMovedAsideKeepsGrowingAndRotatesOnceItCan) {
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  MustWrite(*file, "12345678");
  // A non-empty folder where the older generation goes can be neither removed nor replaced.
  std::filesystem::create_directories(older_ + "/x");
  MustWrite(*file, "abcde");
  MustWrite(*file, "fgh");
  EXPECT_EQ(ReadAll(log_), "12345678abcdefgh");
  EXPECT_TRUE(std::filesystem::is_directory(older_ + "/x"));

  // The file's true size still counts: one more byte rotates.
  std::filesystem::remove_all(older_);
  MustWrite(*file, "n");
  EXPECT_EQ(ReadAll(older_), "12345678abcdefgh");
  EXPECT_EQ(ReadAll(log_), "n");
}

TEST_F(FileTest, OpenFailsWhenTheFolderCannotBeMade) {
  WriteAll(tmp_ / "plain", "x");
  auto file = File::Open(tmp_ / "plain/sub/agent.log", 0);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "mkdir " + tmp_ / "plain" + ": not a directory");
}

// Someone who can write into the log folder must not steer the service's appends elsewhere: a
// link, a FIFO, a second name of the service's own file elsewhere or another user's file where
// the log goes is refused, and nothing is written.
TEST_F(FileTest, RefusesWhatIsNotTheServicesOwnRegularFile) {
  std::filesystem::create_directories(tmp_ / "Logs/Halvorix");
  const std::string victim = tmp_ / "victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* error;  // what the error ends with
  };
  const std::vector<Case> cases = {
      {"symbolic link to a file", [&] { std::filesystem::create_symlink(victim, log_); },
       ": too many levels of symbolic links"},
      {"dangling symbolic link", [&] { std::filesystem::create_symlink(tmp_ / "nowhere", log_); },
       ": too many levels of symbolic links"},
      {"FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(log_.c_str(), 0644), 0); }, ": not a regular file"},
      {"hard link to a file of this user", [&] { ASSERT_EQ(::link(victim.c_str(), log_.c_str()), 0); },
       ": file has more than one name (a hard link)"},
      {"another user's file",
       [&] {
         WriteAll(log_, "theirs\n");
         ASSERT_EQ(::chown(log_.c_str(), ::geteuid() + 1, ::getegid()), 0);
       },
       ": not owned by this user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_);
    WriteAll(victim, "precious\n");
    c.plant();
    auto file = File::Open(log_, 100);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().Text().starts_with("open " + log_ + ": ")) << file.error().Text();
    EXPECT_TRUE(file.error().Text().ends_with(c.error)) << file.error().Text();
    EXPECT_EQ(ReadAll(victim), "precious\n");
    EXPECT_FALSE(Exists(tmp_ / "nowhere"));
  }

  // A FIFO with a reader is refused as well (it would otherwise take the lines).
  std::filesystem::remove(log_);
  ASSERT_EQ(::mkfifo(log_.c_str(), 0644), 0);
  const int reader = ::open(log_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto file = File::Open(log_, 100);
  ::close(reader);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().Text(), "open " + log_ + ": not a regular file");
}

TEST_F(FileTest, ALinkPlantedWhileRunningIsRefusedAtTheNextRotation) {
  const std::string victim = tmp_ / "victim";
  WriteAll(victim, "precious\n");
  auto file = MustOpen(10);
  ASSERT_TRUE(file);
  MustWrite(*file, "12345678");
  // The file is replaced by a link; a non-empty folder where the older generation goes keeps
  // rotation from moving the link aside, so the reopen meets it.
  std::filesystem::create_directories(older_ + "/x");
  std::filesystem::remove(log_);
  std::filesystem::create_symlink(victim, log_);
  auto refused = file->Write("abcdefgh\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(ReadAll(victim), "precious\n");
}

TEST_F(FileTest, WritesAfterCloseFailAndChangeNothing) {
  auto file = MustOpen(100);
  ASSERT_TRUE(file);
  MustWrite(*file, "kept\n");
  ASSERT_TRUE(file->Close());
  EXPECT_FALSE(file->Write("late\n"));
  EXPECT_FALSE(file->Close());
  EXPECT_EQ(ReadAll(log_), "kept\n");
}

TEST_F(FileTest, LoggerWritesLinesThroughTheFile) {
  auto file = MustOpen(0);
  ASSERT_TRUE(file);
  const Time fixed = ParseRFC3339("2026-12-15T04:07:09Z").value().time;
  Logger log(SinkFor(file), [fixed] { return fixed; });
  log.Print("next attempt in 4h0m0s");
  log.Printf("report not sent: {}", "Halvorix answered HTTP 500");
  EXPECT_EQ(ReadAll(log_),
            "halvorix-agent 2026/12/15 04:07:09 next attempt in 4h0m0s\n"
            "halvorix-agent 2026/12/15 04:07:09 report not sent: Halvorix answered HTTP 500\n");
}

// Lines of one fixed length, so that a correct cap of K lines gives files of whole lines.
std::string LineFor(int thread, int n) {
  std::string line = fmt::format("thread {:02d} line {:05d} ", thread, n);
  line.append(48 - line.size() - 1, static_cast<char>('a' + thread));
  return line + "\n";
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Every line must be one a writer wrote, whole.
void ExpectWholeLines(const std::string& text, int threads, int per_thread) {
  ASSERT_EQ(text.size() % 48, 0u);
  for (const std::string& line : LinesOf(text)) {
    int thread = -1, n = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d ", &thread, &n), 2) << line;
    ASSERT_TRUE(thread >= 0 && thread < threads && n >= 0 && n < per_thread) << line;
    ASSERT_EQ(line, LineFor(thread, n));
  }
}

void WriteFromThreads(File& file, int threads, int per_thread) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&file, t, per_thread] {
      for (int n = 0; n < per_thread; ++n) (void)file.Write(LineFor(t, n));
    });
  }
  for (auto& w : writers) w.join();
}

TEST_F(FileTest, ConcurrentWritersNeverSplitALineNorRotateTwice) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  constexpr int kTotal = kThreads * kPerThread;
  for (int round = 0; round < 40; ++round) {
    std::filesystem::remove_all(tmp_ / "Logs");
    // Room for exactly half the lines: one rotation, and both files together hold every line.
    auto file = MustOpen(48 * kTotal / 2);
    ASSERT_TRUE(file);
    WriteFromThreads(*file, kThreads, kPerThread);
    const std::string live = ReadAll(log_), older = ReadAll(older_);
    ASSERT_EQ(older.size(), 48u * kTotal / 2) << "round " << round;
    ASSERT_EQ(live.size(), 48u * kTotal / 2) << "round " << round;
    ExpectWholeLines(older + live, kThreads, kPerThread);
    const auto all = LinesOf(older + live);
    ASSERT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<std::size_t>(kTotal));
  }

  // Many rotations: every rotated file is full, so the live file holds what is left over.
  std::filesystem::remove_all(tmp_ / "Logs");
  constexpr int kCapLines = 37;
  auto file = MustOpen(48 * kCapLines);
  ASSERT_TRUE(file);
  WriteFromThreads(*file, kThreads, 500);
  const int total = kThreads * 500;
  const std::string live = ReadAll(log_), older = ReadAll(older_);
  EXPECT_EQ(older.size(), 48u * kCapLines);
  EXPECT_EQ(live.size(), 48u * static_cast<std::size_t>(total - kCapLines * ((total - 1) / kCapLines)));
  ExpectWholeLines(older + live, kThreads, 500);
}

}  // namespace
}  // namespace halvorix::logfile
