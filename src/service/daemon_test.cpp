#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "plist/decode.h"
#include "service/fake_launchd_test.h"
#include "service/files.h"

namespace halvorix::service {
namespace {

using halvorix::testing::Exists;
using halvorix::testing::ModeOf;
using halvorix::testing::ReadAll;
using halvorix::testing::WriteAll;
using testing::Machine;

const std::string kRunning = std::string(kTarget);

struct stat Stat(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST(Install, FreshMachine) {
  Machine m;
  const std::string source = m.makeSource();
  auto installed = Install(m.sys, source);
  ASSERT_TRUE(installed) << installed.error().Text();

  EXPECT_EQ(ReadAll(m.sys.paths.program), ReadAll(source));
  EXPECT_EQ(ModeOf(m.sys.paths.program), 0755);
  EXPECT_EQ(ModeOf(m.sys.paths.daemonPlist), 0644);
  for (const auto& folder : {m.sys.paths.parentDir, m.sys.paths.installDir, m.sys.paths.logDir}) {
    EXPECT_EQ(ModeOf(folder), 0755) << folder;
  }
  EXPECT_FALSE(Exists(m.sys.paths.program + ".new"));
  EXPECT_FALSE(Exists(m.sys.paths.daemonPlist + ".new"));
  const Paths& p = m.sys.paths;
  EXPECT_EQ(ReadAll(p.daemonPlist), launchdPlist(kLabel, {p.program, "run", "-log-file", p.log}, p.stderrLog));
  // No app bundle: no launch agent and no line.
  EXPECT_FALSE(Exists(p.agentPlist));
  EXPECT_EQ(m.out.str(), "");
  EXPECT_EQ(m.launchd.calls, (std::vector<std::string>{
                                 "print " + kRunning,
                                 "bootout " + kRunning,
                                 "print " + kRunning,
                                 "print " + kRunning,
                                 "enable " + kRunning,
                                 "bootstrap system " + p.daemonPlist,
                             }));
  const Info info = Query(m.sys);
  EXPECT_TRUE(info.Installed);
  EXPECT_TRUE(info.Running);
  EXPECT_EQ(info.PID, 4242);
  EXPECT_EQ(info.State, "running");
  EXPECT_EQ(info.Program, p.program);
  EXPECT_EQ(info.Log, p.log);
}

TEST(Install, TwiceUpgradesInPlace) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource("old")));
  const std::string newer = m.root / "newer-agent";
  WriteAll(newer, "new version");
  m.launchd.calls.clear();
  auto again = Install(m.sys, newer);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(ReadAll(m.sys.paths.program), "new version");
  EXPECT_EQ(ModeOf(m.sys.paths.program), 0755);
  // The old daemon is stopped, found gone, and the new one started.
  ASSERT_GE(m.launchd.calls.size(), 4u);
  EXPECT_EQ(m.launchd.calls[1], "bootout " + kRunning);
  EXPECT_EQ(m.launchd.calls.back(), "bootstrap system " + m.sys.paths.daemonPlist);
  EXPECT_EQ(m.launchd.loaded.at(kRunning), "running");
}

TEST(Install, ByTheInstalledProgramSkipsTheCopy) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  const ino_t before = Stat(m.sys.paths.program).st_ino;
  ::unlink(m.sys.paths.daemonPlist.c_str());
  m.launchd.loaded.clear();
  auto again = Install(m.sys, m.sys.paths.program);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(Stat(m.sys.paths.program).st_ino, before);
  EXPECT_TRUE(Exists(m.sys.paths.daemonPlist));
  EXPECT_EQ(m.launchd.loaded.at(kRunning), "running");
}

TEST(Install, BootstrapRefusedFiveTimes) {
  Machine m;
  m.launchd.refuseBootstraps = 5;
  auto installed = Install(m.sys, m.makeSource());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Text(), "launchctl bootstrap system " + m.sys.paths.daemonPlist +
                                          ": exit status 5: Bootstrap failed: 5: Input/output error");
  EXPECT_EQ(m.launchd.count("bootstrap"), 5);
  EXPECT_EQ(m.launchd.count("kickstart"), 5);
  EXPECT_EQ(m.sleeps, std::vector<std::chrono::nanoseconds>(4, std::chrono::seconds(1)));
}

TEST(Install, FifthBootstrapSucceeds) {
  Machine m;
  m.launchd.refuseBootstraps = 4;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  EXPECT_EQ(m.launchd.count("bootstrap"), 5);
  EXPECT_EQ(m.launchd.loaded.at(kRunning), "running");
}

// launchd keeps the old daemon: nothing is copied or written, and the error says why.
TEST(Install, OldDaemonThatStaysLoadedStopsTheInstall) {
  struct Case {
    std::string name;
    bool refuse;
    std::string error;
  };
  const Case cases[] = {
      {"refused", true, "launchctl bootout " + kRunning + ": exit status 5: Boot-out failed: 5: Input/output error"},
      {"ignored", false, "launchctl bootout " + kRunning + ": the service is still loaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ASSERT_TRUE(Install(m.sys, m.makeSource("old")));
    const std::string plistBefore = ReadAll(m.sys.paths.daemonPlist);
    m.launchd.refuseBootout = c.refuse;
    m.launchd.bootoutIgnored = !c.refuse;
    m.launchd.calls.clear();
    auto again = Install(m.sys, m.makeSource("new"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), c.error);
    EXPECT_EQ(m.launchd.count("bootout"), 2);
    EXPECT_EQ(ReadAll(m.sys.paths.program), "old");
    EXPECT_EQ(ReadAll(m.sys.paths.daemonPlist), plistBefore);
    EXPECT_EQ(m.launchd.count("bootstrap"), 0);
  }
}

// A daemon being torn down stays listed for a moment, and launchctl may say the bootout is
// under way: install, uninstall and stop wait for launchd to let it go (through the sleep seam)
// before a second bootout, and before they give up.
TEST(BootOut, WaitsForLaunchdToLetGo) {
  using std::chrono::milliseconds;
  const std::string stillLoaded = "launchctl bootout " + kRunning + ": the service is still loaded";
  struct Case {
    std::string name;
    int releasePrints;
    bool inProgress;
    int bootouts;
    std::size_t sleeps;
    std::string error;  // empty: done
  };
  const Case cases[] = {
      {"listed for three answers", 3, false, 1, 3, ""},
      {"in progress, listed for three answers", 3, true, 1, 3, ""},
      {"in progress, let go at once", 0, true, 1, 0, ""},
      {"listed through the first wait", 60, false, 2, 60, ""},
      {"listed through both waits", 1000, false, 2, 100, stillLoaded},
      {"in progress, listed through both waits", 1000, true, 2, 100, stillLoaded},
  };
  enum class Op { kInstall, kUninstall, kStop };
  for (const Op op : {Op::kInstall, Op::kUninstall, Op::kStop}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (op == Op::kInstall ? " (install)" : op == Op::kUninstall ? " (uninstall)" : " (stop)"));
      Machine m;
      ASSERT_TRUE(Install(m.sys, m.makeSource("old")));
      m.launchd.releasePrints = c.releasePrints;
      m.launchd.bootoutInProgress = c.inProgress;
      m.launchd.calls.clear();
      m.sleeps.clear();
      auto done = op == Op::kInstall ? Install(m.sys, m.makeSource("new"))
                  : op == Op::kUninstall ? Uninstall(m.sys)
                                         : Stop(m.sys);
      EXPECT_EQ(m.launchd.count("bootout"), c.bootouts);
      EXPECT_EQ(m.sleeps, std::vector<std::chrono::nanoseconds>(c.sleeps, milliseconds(200)));
      if (c.error.empty()) {
        ASSERT_TRUE(done) << done.error().Text();
        EXPECT_EQ(Exists(m.sys.paths.program), op != Op::kUninstall);
        if (op == Op::kStop) {
          EXPECT_EQ(m.launchd.count("bootstrap"), 0) << "stopped, not started again";
          EXPECT_EQ(Query(m.sys).State, "not loaded") << "launchd has let it go when stop returns";
        }
      } else {
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().Text(), c.error);
        EXPECT_EQ(ReadAll(m.sys.paths.program), "old") << "nothing changed";
      }
      EXPECT_EQ(Exists(m.sys.paths.daemonPlist), op != Op::kUninstall || !c.error.empty());
    }
  }
}

TEST(Install, FailureAfterTheBootoutStartsTheOldDaemonAgain) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource("old")));
  auto again = Install(m.sys, m.root / "no-such-agent");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "open " + (m.root / "no-such-agent") + ": no such file or directory");
  EXPECT_EQ(ReadAll(m.sys.paths.program), "old");
  EXPECT_EQ(m.launchd.loaded.count(kRunning), 1u);
}

TEST(Install, FailureWithNothingRunningBeforeStartsNothing) {
  Machine m;
  auto installed = Install(m.sys, m.root / "no-such-agent");
  ASSERT_FALSE(installed);
  EXPECT_EQ(m.launchd.count("bootstrap"), 0);
  EXPECT_TRUE(m.launchd.loaded.empty());
}

TEST(Install, RenameFailureNamesTheDestination) {
  Machine m;
  // A folder in the program's place cannot be renamed over.
  MakeDirAll(m.sys.paths.program + "/inside", 0755);
  auto installed = Install(m.sys, m.makeSource());
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().Text().starts_with("install " + m.sys.paths.program + ": rename " +
                                                   m.sys.paths.program + ".new: "))
      << installed.error().Text();
  EXPECT_FALSE(Exists(m.sys.paths.program + ".new"));
}

// Folders that others could change are taken over before anything goes into them.
TEST(Install, FoldersMadeSafe) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another user";
  Machine m;
  const uid_t stranger = 4321;
  for (const auto& folder : {m.sys.paths.parentDir, m.sys.paths.installDir, m.sys.paths.logDir}) {
    MakeDirAll(folder, 0755);
  }
  for (const auto& folder : {m.sys.paths.parentDir, m.sys.paths.installDir, m.sys.paths.logDir}) {
    ASSERT_EQ(::chown(folder.c_str(), stranger, stranger), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  }
  // Left behind by someone else: the root daemon must not write through these.
  const std::string elsewhere = m.root / "elsewhere";
  WriteAll(elsewhere, "precious\n");
  ASSERT_EQ(::symlink(elsewhere.c_str(), m.sys.paths.log.c_str()), 0);
  ASSERT_EQ(::link(elsewhere.c_str(), m.sys.paths.stderrLog.c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (m.sys.paths.program + ".new").c_str()), 0);
  WriteAll(m.sys.paths.log + ".1", "theirs");
  ASSERT_EQ(::chown((m.sys.paths.log + ".1").c_str(), stranger, stranger), 0);

  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  for (const auto& folder : {m.sys.paths.parentDir, m.sys.paths.installDir, m.sys.paths.logDir}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(Stat(folder).st_uid, 0u);
    EXPECT_EQ(ModeOf(folder), 0755);
  }
  EXPECT_FALSE(Exists(m.sys.paths.log));
  EXPECT_FALSE(Exists(m.sys.paths.log + ".1"));
  EXPECT_FALSE(Exists(m.sys.paths.stderrLog));
  EXPECT_EQ(ReadAll(elsewhere), "precious\n");
  EXPECT_EQ(Stat(m.sys.paths.program).st_nlink, 1u);
}

TEST(Install, LinkInPlaceOfTheInstallFolderRefused) {
  Machine m;
  const std::string elsewhere = m.root / "elsewhere";
  MakeDirAll(elsewhere, 0755);
  ::chmod(elsewhere.c_str(), 0777);
  MakeDirAll(m.sys.paths.parentDir, 0755);
  ASSERT_EQ(::symlink(elsewhere.c_str(), m.sys.paths.installDir.c_str()), 0);
  auto installed = Install(m.sys, m.makeSource());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().Text(), "open " + m.sys.paths.installDir + ": not a directory");
  EXPECT_FALSE(Exists(elsewhere + "/halvorix-agent"));
  EXPECT_EQ(ModeOf(elsewhere), 0777);
}

TEST(Commands, NeedRoot) {
  Machine m;
  m.euid = 501;
  const std::string want = "installing or controlling the service needs administrator rights: run it with sudo";
  const std::string source = m.makeSource();
  for (auto result : {Install(m.sys, source), Start(m.sys), Stop(m.sys), Uninstall(m.sys)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(), want);
  }
  EXPECT_TRUE(m.launchd.calls.empty());
  EXPECT_FALSE(Exists(m.sys.paths.installDir));
}

TEST(Commands, NotInstalled) {
  Machine m;
  for (auto result : {Start(m.sys), Stop(m.sys), Uninstall(m.sys)}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(errors::Is(result.error(), ErrNotInstalled()));
    EXPECT_EQ(result.error().Text(), "the Halvorix Agent service is not installed");
  }
  EXPECT_TRUE(m.launchd.calls.empty());
}

TEST(Start, RunningServiceUnchanged) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  m.launchd.calls.clear();
  ASSERT_TRUE(Start(m.sys));
  EXPECT_EQ(m.launchd.calls, std::vector<std::string>{"print " + kRunning});
}

TEST(Start, LoadedButStoppedIsKickstarted) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  m.launchd.loaded[kRunning] = "not running";
  m.launchd.calls.clear();
  ASSERT_TRUE(Start(m.sys));
  EXPECT_EQ(m.launchd.calls,
            (std::vector<std::string>{"print " + kRunning, "enable " + kRunning,
                                      "bootstrap system " + m.sys.paths.daemonPlist, "kickstart " + kRunning}));
  EXPECT_EQ(m.launchd.loaded.at(kRunning), "running");
}

TEST(Stop, Cases) {
  struct Case {
    std::string name;
    bool loaded;
    bool printTimesOut;
    bool refuseBootout;
    int bootouts;
    std::string error;
  };
  const Case cases[] = {
      {"running", true, false, false, 1, ""},
      {"unknown to launchd", false, false, false, 0, ""},
      // Whether launchd let it go cannot be told: a second bootout, and its answer.
      {"print timed out", true, true, false, 2,
       "launchctl bootout " + kRunning + ": exit status 3: Boot-out failed: 3: No such process"},
      {"bootout refused", true, false, true, 2,
       "launchctl bootout " + kRunning + ": exit status 5: Boot-out failed: 5: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    ASSERT_TRUE(Install(m.sys, m.makeSource()));
    if (!c.loaded) m.launchd.loaded.clear();
    m.launchd.printTimesOut = c.printTimesOut;
    m.launchd.refuseBootout = c.refuseBootout;
    m.launchd.calls.clear();
    auto stopped = Stop(m.sys);
    EXPECT_EQ(stopped ? "" : stopped.error().Text(), c.error);
    EXPECT_EQ(m.launchd.count("bootout"), c.bootouts);
    EXPECT_TRUE(Exists(m.sys.paths.daemonPlist));
  }
}

TEST(Query, States) {
  Machine m;
  Info info = Query(m.sys);
  EXPECT_FALSE(info.Installed);
  EXPECT_EQ(info.State, "");
  EXPECT_EQ(info.Program, m.sys.paths.program);
  EXPECT_TRUE(m.launchd.calls.empty());

  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  m.launchd.loaded[kRunning] = "not running";
  info = Query(m.sys);
  EXPECT_EQ(info.State, "not running");
  EXPECT_FALSE(info.Running);
  EXPECT_EQ(info.PID, 0);

  m.launchd.printTimesOut = true;
  info = Query(m.sys);
  EXPECT_TRUE(info.Installed);
  EXPECT_EQ(info.State, "unknown");
  EXPECT_FALSE(info.Running);

  m.launchd.printTimesOut = false;
  m.launchd.loaded.clear();
  EXPECT_EQ(Query(m.sys).State, "not loaded");
}

TEST(Uninstall, RemovesTheServiceAndKeepsEnrolmentAndLogs) {
  Machine m;
  m.makeBundle();
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  const std::string enrolment = m.root / "Library/Application Support/Halvorix/Agent";
  MakeDirAll(enrolment, 0700);
  WriteAll(enrolment + "/agent.json", "{}");
  WriteAll(m.sys.paths.log, "a line\n");
  ASSERT_TRUE(Exists(m.sys.paths.agentPlist));
  // Left by an earlier install killed before its renames.
  WriteAll(m.sys.paths.daemonPlist + ".new", "<plist");
  WriteAll(m.sys.paths.agentPlist + ".new", "<plist");

  auto removed = Uninstall(m.sys);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_FALSE(Exists(m.sys.paths.daemonPlist));
  EXPECT_FALSE(Exists(m.sys.paths.daemonPlist + ".new"));
  EXPECT_FALSE(Exists(m.sys.paths.agentPlist + ".new"));
  EXPECT_FALSE(Exists(m.sys.paths.installDir));
  EXPECT_FALSE(Exists(m.sys.paths.agentPlist));
  EXPECT_TRUE(Exists(m.sys.paths.parentDir));
  EXPECT_EQ(ReadAll(enrolment + "/agent.json"), "{}");
  EXPECT_EQ(ReadAll(m.sys.paths.log), "a line\n");
  EXPECT_TRUE(m.launchd.loaded.empty());
}

TEST(Uninstall, OldDaemonThatStaysLoadedKeepsEverything) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  m.launchd.bootoutIgnored = true;
  auto removed = Uninstall(m.sys);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "launchctl bootout " + kRunning + ": the service is still loaded");
  EXPECT_TRUE(Exists(m.sys.paths.daemonPlist));
  EXPECT_TRUE(Exists(m.sys.paths.program));
}

// The text of a failed removal is the project's lower-case errno text.
TEST(Uninstall, RemovalFailureInLowerCase) {
  Machine m;
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  m.sys.paths.installDir = m.root / std::string(300, 'x');
  auto removed = Uninstall(m.sys);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().Text(), "remove " + m.sys.paths.installDir + ": file name too long");
}

TEST(CopyBinary, Cases) {
  halvorix::testing::TempDir dir;
  const std::string source = dir / "src";
  WriteAll(source, std::string(200000, 'x') + "end");
  ::chmod(source.c_str(), 0600);

  // Into a folder that does not exist yet, replacing an older file.
  const std::string dest = dir / "a/b/agent";
  ASSERT_TRUE(copyBinary(source, dest));
  EXPECT_EQ(ReadAll(dest), ReadAll(source));
  EXPECT_EQ(ModeOf(dest), 0755);
  EXPECT_EQ(ModeOf(dir / "a/b"), 0755);
  WriteAll(source, "second");
  ASSERT_TRUE(copyBinary(source, dest));
  EXPECT_EQ(ReadAll(dest), "second");

  // The same file under two names: nothing is done.
  const std::string alias = dir / "alias";
  ASSERT_EQ(::link(dest.c_str(), alias.c_str()), 0);
  ::chmod(dest.c_str(), 0700);
  ASSERT_TRUE(copyBinary(alias, dest));
  EXPECT_EQ(ModeOf(dest), 0700);

  // A ".new" left as a link is replaced, never written through.
  const std::string victim = dir / "victim";
  WriteAll(victim, "keep");
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "c.new").c_str()), 0);
  ASSERT_TRUE(copyBinary(source, dir / "c"));
  EXPECT_EQ(ReadAll(victim), "keep");
  EXPECT_EQ(ReadAll(dir / "c"), "second");

  auto missing = copyBinary(dir / "none", dir / "d");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "open " + (dir / "none") + ": no such file or directory");
  EXPECT_FALSE(Exists(dir / "d.new"));
}

TEST(SecureFolder, Cases) {
  halvorix::testing::TempDir dir;
  const uid_t me = ::geteuid();
  // Missing: made; too open or too closed: 0755.
  for (const mode_t mode : {0777, 0700, 0775}) {
    SCOPED_TRACE(mode);
    const std::string folder = dir / ("f" + std::to_string(mode));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    ASSERT_TRUE(secureFolder(folder, me));
    EXPECT_EQ(ModeOf(folder), 0755);
  }
  ASSERT_TRUE(secureFolder(dir / "new", me));
  EXPECT_EQ(ModeOf(dir / "new"), 0755);

  WriteAll(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "new").c_str(), (dir / "link").c_str()), 0);
  for (const std::string name : {"file", "link"}) {
    auto secured = secureFolder(dir / name, me);
    ASSERT_FALSE(secured) << name;
    EXPECT_EQ(secured.error().Text(), "open " + (dir / name) + ": not a directory");
  }
  auto orphan = secureFolder(dir / "none/inner", me);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().Text(), "mkdir " + (dir / "none/inner") + ": no such file or directory");
}

TEST(DropUnsafeLog, Cases) {
  halvorix::testing::TempDir dir;
  const uid_t me = ::geteuid();
  WriteAll(dir / "plain", "keep");
  WriteAll(dir / "target", "precious");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::link((dir / "target").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  for (const std::string name : {"plain", "link", "hard", "fifo", "missing"}) dropUnsafeLog(dir / name, me);
  EXPECT_EQ(ReadAll(dir / "plain"), "keep");
  EXPECT_FALSE(Exists(dir / "link"));
  EXPECT_FALSE(Exists(dir / "hard"));
  EXPECT_FALSE(Exists(dir / "fifo"));
  EXPECT_EQ(ReadAll(dir / "target"), "precious");
}

}  // namespace
}  // namespace halvorix::service
