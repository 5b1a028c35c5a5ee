// Flushing files and folders to disk.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace halvorix {
namespace {

using testing::TempDir;

TEST(SyncTest, FilesAndFolders) {
  TempDir dir;
  const std::string file = dir / "f";
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAll(fd, "data", file));
  auto synced = SyncFile(fd, file);
  EXPECT_TRUE(synced) << synced.error().Text();
  ::close(fd);
  auto folder = SyncDir(dir.Path());
  EXPECT_TRUE(folder) << folder.error().Text();

  struct Case {
    std::string path;
    std::string error;
    bool not_exist;
  } cases[] = {
      {dir / "missing", "open " + dir / "missing" + ": no such file or directory", true},
      {file, "open " + file + ": not a directory", false},
  };
  for (const Case& c : cases) {
    auto got = SyncDir(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_EQ(IsNotExist(got.error()), c.not_exist) << c.path;
  }
  auto closed = SyncFile(fd, file);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "sync " + file + ": bad file descriptor");
}

}  // namespace
}  // namespace halvorix
