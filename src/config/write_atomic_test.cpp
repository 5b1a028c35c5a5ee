#include "config/write_atomic.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace halvorix::config {
namespace {

using ::halvorix::testing::ModeOf;
using ::halvorix::testing::NamesWithPrefix;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(WriteAtomicTest, ReplacesTheFileWithMode0600WhateverTheMask) {
  ScopedUmask mask(0);
  TempDir tmp;
  const std::string path = tmp / "f";
  WriteAll(path, "old content that is longer");
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_TRUE(writeAtomic(path, "new"));
  EXPECT_EQ(ReadAll(path), "new");
  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_THAT(NamesWithPrefix(tmp.Path(), ".tmp-"), IsEmpty());
}

TEST(WriteAtomicTest, FolderThatIsAFileFailsBeforeAnythingIsMade) {
  TempDir tmp;
  WriteAll(tmp / "plain", "x");
  auto written = writeAtomic(tmp / "plain/f", "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "createtemp " + tmp / "plain/.tmp-*" + ": not a directory");
  EXPECT_EQ(ReadAll(tmp / "plain"), "x");
}

TEST(WriteAtomicTest, FailedRenameRemovesTheTemporaryFile) {
  TempDir tmp;
  // A non-empty folder cannot be replaced by a file, not even by the superuser.
  std::filesystem::create_directories(tmp / "target/inside");
  auto written = writeAtomic(tmp / "target", "data");
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().Text(), StartsWith("rename " + tmp / ".tmp-"));
  EXPECT_THAT(NamesWithPrefix(tmp.Path(), ".tmp-"), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "target/inside"));
}

TEST(WriteAtomicTest, FailedWriteRemovesTheTemporaryFileAndKeepsTheOldContent) {
  TempDir tmp;
  const std::string path = tmp / "f";
  WriteAll(path, "old");
  // A file-size limit makes the write itself fail (EFBIG), also for the superuser. The limit is
  // set in a child so that the test process keeps its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = writeAtomic(path, std::string(4096, 'n'));
    const bool right = !written && written.error().Text().starts_with("write " + tmp / ".tmp-") &&
                       written.error().Text().ends_with(": file too large");
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail as expected";
  EXPECT_EQ(ReadAll(path), "old");
  EXPECT_THAT(NamesWithPrefix(tmp.Path(), ".tmp-"), IsEmpty());
}

}  // namespace
}  // namespace halvorix::config
