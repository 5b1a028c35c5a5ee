// Flushing files and folders to disk, and opening a file for writing without being led elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace halvorix {
namespace {

using testing::ReadAll;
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

TEST(OpenPlainFile, RefusesWhatCouldLeadTheWriteElsewhere) {
  TempDir dir;
  const std::string target = dir / "target";
  const std::string at = dir / "out";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;  // empty: opened
  } cases[] = {
      {"nothing there", [] {}, ""},
      {"a regular file", [&] { testing::WriteAll(at, "old"); }, ""},
      {"a symbolic link", [&] { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); },
       "open " + at + ": too many levels of symbolic links"},
      {"a hard link", [&] { ASSERT_EQ(::link(target.c_str(), at.c_str()), 0); },
       "open " + at + ": file has more than one name (a hard link)"},
      {"a FIFO without a reader", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "open " + at + ": not a regular file"},
      {"a FIFO with a reader", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "open " + at + ": not a regular file"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(at.c_str(), 0755), 0); }, "open " + at + ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(at);
    testing::WriteAll(target, "keep me");
    c.plant();
    // A reader that never blocks, so that a FIFO has one while the open runs.
    UniqueFd reader;
    if (std::string_view(c.name) == "a FIFO with a reader") reader = UniqueFd(::open(at.c_str(), O_RDONLY | O_NONBLOCK));
    auto opened = OpenPlainFile(at, O_CREAT, 0600);
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error().Text();
      EXPECT_EQ(::fcntl(opened->fd.Get(), F_GETFL) & O_NONBLOCK, 0) << "writes wait again";
      EXPECT_TRUE(S_ISREG(opened->st.st_mode));
      EXPECT_EQ(opened->st.st_nlink, 1u);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().Text(), c.error);
    }
    EXPECT_EQ(ReadAll(target), "keep me");
  }
  // Truncation would come before the checks.
  auto truncating = OpenPlainFile(target, O_TRUNC, 0600);
  ASSERT_FALSE(truncating);
  EXPECT_EQ(truncating.error().Text(), "open " + target + ": invalid argument");
  EXPECT_EQ(ReadAll(target), "keep me");
}

// As root, a file another user made first keeps its content, in a shared folder with the sticky
// bit and in that user's own folder; a file of root's own is replaced in place.
TEST(WritePlainFile, LeavesAnotherUsersFileAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a file as another user";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // reachable by the other user
  const std::string sticky = dir / "tmp";
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string own = dir / "home";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  for (const std::string& folder : {sticky, own}) {
    SCOPED_TRACE(folder);
    const std::string path = folder + "/report.json";
    testing::WriteAll(path, "theirs");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    auto written = WritePlainFile(path, "secret report\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), "open " + path + ": not owned by this user");
    EXPECT_EQ(ReadAll(path), "theirs");

    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    ASSERT_TRUE(WritePlainFile(path, "report\n"));
    EXPECT_EQ(ReadAll(path), "report\n");
  }
}

}  // namespace
}  // namespace halvorix
