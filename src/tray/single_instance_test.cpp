/*
 * Tests the lock that lets one app run per home folder. Each test has its own temporary home. Some
 * take the real lock, within one process, from a forked child or next to a started opener; the
 * others pass in a function that returns a chosen result. Together they show when proceed turns
 * false and that the lock is free again after a release or the holder's death.
 */
#include "tray/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/testing/temp_dir.h"
#include "tray/open_url.h"

namespace halvorix::tray {
namespace {

using testing::ModeOf;
using testing::TempDir;

TEST(SingleInstanceTest, SecondInstanceIsRefusedUntilTheFirstLetsGo) {
  TempDir home;
  Instance first = singleInstance(home.Path());
  ASSERT_TRUE(first.proceed);
  EXPECT_EQ(ModeOf(home / "Library/Caches/Halvorix"), 0700);
  EXPECT_EQ(ModeOf(home / "Library/Caches/Halvorix/tray.lock"), 0600);

  // flock belongs to the open file and not to the process. Each call opens the file anew, so a
  // second call in the same process is refused as well.
  EXPECT_FALSE(singleInstance(home.Path()).proceed);
  first.release();
  first.release();  // harmless twice
  Instance third = singleInstance(home.Path());
  EXPECT_TRUE(third.proceed);
  third.release();
}

TEST(SingleInstanceTest, AnotherProcessHoldsTheLock) {
  TempDir home;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Instance held = singleInstance(home.Path());
    const char answer = held.proceed ? 'y' : 'n';
    (void)!::write(ready[1], &answer, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char answer = 0;
  // Waits until the child has tried the lock; without this the parent could get there first.
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(answer, 'y');
  EXPECT_FALSE(singleInstance(home.Path()).proceed);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Nobody called release: the system closed the dead child's descriptors, and the lock went with
  // them. The lock file that stays behind does not matter.
  Instance after = singleInstance(home.Path());
  EXPECT_TRUE(after.proceed);
  after.release();
}

TEST(SingleInstanceTest, OnlyALockHeldElsewhereStopsTheApp) {
  struct Case {
    const char* name;
    int lock_result;
    bool proceed;
  };
  const std::vector<Case> cases = {
      {"taken", 0, true},
      {"held by another process", EWOULDBLOCK, false},
      {"no locks on this file system", ENOLCK, true},
      {"locks not supported", EOPNOTSUPP, true},
      {"bad descriptor", EBADF, true},
      {"interrupted", EINTR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    int calls = 0;
    Instance got = singleInstance(home.Path(), [&](int fd) {
      ++calls;
      EXPECT_GE(fd, 0);
      return c.lock_result;
    });
    EXPECT_EQ(got.proceed, c.proceed);
    // One attempt is made for each result, even for EINTR.
    EXPECT_EQ(calls, 1);
    got.release();
  }
}

TEST(SingleInstanceTest, NoLockPossibleRunsUnprotected) {
  TempDir dir;
  testing::WriteAll(dir / "file", "not a folder");
  int calls = 0;
  const LockFn counting = [&](int) {
    ++calls;
    return 0;
  };
  EXPECT_TRUE(singleInstance(std::nullopt, counting).proceed);
  EXPECT_TRUE(singleInstance(std::string(), counting).proceed);
  EXPECT_TRUE(singleInstance(dir / "file", counting).proceed);  // home is no folder
  // Without an open lock file there is nothing to lock, so the function is not called at all.
  EXPECT_EQ(calls, 0);
}

// A browser started from the menu lives on after the app: it must not keep the lock.
TEST(SingleInstanceTest, ChildrenDoNotInheritTheLock) {
  TempDir home;
  // Sleeps on whatever address it gets, so it is still running when the lock is asked for again.
  testing::WriteAll(home / "opener", "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(::chmod((home / "opener").c_str(), 0755), 0);
  Instance app = singleInstance(home.Path());
  ASSERT_TRUE(app.proceed);
  const auto browser = openURL("https://halvorix.com", home / "opener");
  ASSERT_TRUE(browser.has_value());
  app.release();
  Instance next = singleInstance(home.Path());
  EXPECT_TRUE(next.proceed);
  next.release();
  ::kill(*browser, SIGKILL);
}

}  // namespace
}  // namespace halvorix::tray
