#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"
#include "service/fake_launchd_test.h"

namespace halvorix::service {
namespace {

using halvorix::testing::Exists;
using halvorix::testing::ModeOf;
using halvorix::testing::ReadAll;
using halvorix::testing::WriteAll;
using testing::Machine;

const std::string kTray = "gui/501/com.halvorix.agent.tray";

TEST(ConsoleUID, Answers) {
  struct Case {
    std::string out;
    std::int64_t uid;
  };
  const Case cases[] = {
      {"501\n", 501}, {"  502 \n", 502}, {"0\n", 0},  {"", 0},           {"abc\n", 0},
      {"501 x\n", 0}, {"-1\n", -1},      {"5a\n", 0}, {"99999999999999999999999\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Machine m;
    m.consoleOwner = c.out;
    EXPECT_EQ(consoleUID(m.sys), c.uid);
  }
  Machine failing;
  failing.sys.run = [](const Context&, const std::string&, const std::vector<std::string>&) {
    ProcessOutcome outcome;
    outcome.out = "501\n";
    outcome.error = Error::New("signal: killed");
    return outcome;
  };
  EXPECT_EQ(consoleUID(failing.sys), 0);
}

TEST(ConsoleUID, QueryHasATimeLimit) {
  Machine m;
  std::optional<std::chrono::nanoseconds> limit;
  m.sys.run = [&](const Context& ctx, const std::string&, const std::vector<std::string>&) {
    limit = ctx.Remaining();
    return ProcessOutcome{};
  };
  consoleUID(m.sys);
  ASSERT_TRUE(limit.has_value());
  EXPECT_GT(*limit, std::chrono::seconds(0));
  EXPECT_LE(*limit, kStatTimeout);
}

TEST(InstallTray, NoBundleNothingHappens) {
  Machine m;
  m.consoleOwner = "501\n";
  installTray(m.sys);
  EXPECT_FALSE(Exists(m.sys.paths.agentPlist));
  EXPECT_TRUE(m.launchd.calls.empty());
  EXPECT_EQ(m.out.str(), "");
}

TEST(InstallTray, NobodySignedInWritesThePlistOnly) {
  for (const std::string owner : {"0\n", "\n", "-1\n"}) {
    Machine m;
    m.makeBundle();
    m.consoleOwner = owner;
    installTray(m.sys);
    EXPECT_EQ(ReadAll(m.sys.paths.agentPlist), trayAgentPlist(m.sys.paths.trayProgram));
    EXPECT_EQ(ModeOf(m.sys.paths.agentPlist), 0644);
    EXPECT_TRUE(m.launchd.calls.empty());
    EXPECT_EQ(m.out.str(), "");
  }
}

TEST(InstallTray, SignedInReplacesTheOlderApp) {
  Machine m;
  m.makeBundle();
  m.consoleOwner = "501\n";
  m.launchd.loaded[kTray] = "running";
  m.launchd.releasePrints = 2;  // launchd takes a moment to let the old one go
  installTray(m.sys);
  EXPECT_EQ(m.out.str(), "Started the Halvorix shield in the menu bar.\n");
  EXPECT_EQ(m.launchd.calls, (std::vector<std::string>{
                                 "bootout " + kTray,
                                 "print " + kTray,
                                 "print " + kTray,
                                 "print " + kTray,
                                 "bootstrap gui/501 " + m.sys.paths.agentPlist,
                             }));
  EXPECT_EQ(m.sleeps, std::vector<std::chrono::nanoseconds>(2, std::chrono::milliseconds(200)));
  EXPECT_EQ(m.launchd.loaded.at(kTray), "running");
}

TEST(InstallTray, RefusedFiveTimesSaysWhyAndKeepsThePlist) {
  Machine m;
  m.makeBundle();
  m.consoleOwner = "501\n";
  m.launchd.refuseBootstraps = 5;
  installTray(m.sys);
  EXPECT_EQ(m.out.str(),
            "The Halvorix shield appears in the menu bar at the next login (it could not start now: launchctl "
            "bootstrap gui/501 " +
                m.sys.paths.agentPlist + ": exit status 5: Bootstrap failed: 5: Input/output error).\n");
  EXPECT_EQ(m.launchd.count("bootstrap"), 5);
  EXPECT_EQ(m.launchd.count("kickstart"), 0);  // never loaded: nothing to kick
  EXPECT_TRUE(Exists(m.sys.paths.agentPlist));
}

TEST(RestartTray, LoadedAgentIsKickstarted) {
  Machine m;
  m.launchd.loaded[kTray] = "not running";
  m.launchd.refuseBootout = true;  // stays loaded, so each bootstrap fails
  ASSERT_TRUE(restartTray(m.sys, "gui/501"));
  EXPECT_EQ(m.launchd.count("bootstrap"), 1);
  EXPECT_EQ(m.launchd.count("kickstart"), 1);
  // The release wait gave up after 50 polls.
  EXPECT_EQ(m.sleeps.size(), 50u);
}

TEST(InstallTray, UnsafeBundleSkipped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand files to another user";
  struct Case {
    std::string name;
    std::function<void(Machine&)> spoil;
    std::string why;
  };
  const Case cases[] = {
      {"group-writable file deep inside",
       [](Machine& m) { ::chmod((m.sys.paths.trayApp + "/Contents/Info.plist").c_str(), 0664); },
       "/Contents/Info.plist can be changed by other users"},
      {"folder of another user",
       [](Machine& m) { ASSERT_EQ(::chown((m.sys.paths.trayApp + "/Contents").c_str(), 501, 20), 0); },
       "/Contents does not belong to root"},
      {"the bundle itself writable by all",
       [](Machine& m) { ::chmod(m.sys.paths.trayApp.c_str(), 0777); }, ".app can be changed by other users"},
      {"program is a link",
       [](Machine& m) {
         const std::string real = m.root / "tray-elsewhere";
         WriteAll(real, "x");
         ::unlink(m.sys.paths.trayProgram.c_str());
         ASSERT_EQ(::symlink(real.c_str(), m.sys.paths.trayProgram.c_str()), 0);
       },
       "halvorix-tray is not a plain file"},
      {"link of another user inside",
       [](Machine& m) {
         const std::string link = m.sys.paths.trayApp + "/Contents/Resources";
         ASSERT_EQ(::symlink("/tmp", link.c_str()), 0);
         ASSERT_EQ(::lchown(link.c_str(), 501, 20), 0);
       },
       "/Contents/Resources does not belong to root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.makeBundle();
    m.consoleOwner = "501\n";
    c.spoil(m);
    installTray(m.sys);
    const std::string line = m.out.str();
    EXPECT_TRUE(line.starts_with("The Halvorix shield is not set up in the menu bar: ")) << line;
    EXPECT_NE(line.find(c.why), std::string::npos) << line;
    EXPECT_FALSE(Exists(m.sys.paths.agentPlist));
    EXPECT_TRUE(m.launchd.calls.empty());
  }
}

TEST(InstallTray, LinksInsideTheBundleAreNotFollowed) {
  Machine m;
  m.makeBundle();
  // A link to a folder anyone may write: allowed as a link, and what it points at is not walked.
  const std::string open = m.root / "open";
  MakeDirAll(open, 0755);
  ::chmod(open.c_str(), 0777);
  ASSERT_EQ(::symlink(open.c_str(), (m.sys.paths.trayApp + "/Contents/Frameworks").c_str()), 0);
  installTray(m.sys);
  EXPECT_EQ(m.out.str(), "");
  EXPECT_TRUE(Exists(m.sys.paths.agentPlist));
}

TEST(RemoveTray, Cases) {
  for (const std::string owner : {"0\n", "501\n"}) {
    SCOPED_TRACE(owner);
    Machine m;
    m.consoleOwner = owner;
    MakeDirAll(ParentDir(m.sys.paths.agentPlist), 0755);
    WriteAll(m.sys.paths.agentPlist, "x");
    removeTray(m.sys);
    EXPECT_FALSE(Exists(m.sys.paths.agentPlist));
    EXPECT_EQ(m.launchd.calls,
              owner == "0\n" ? std::vector<std::string>{} : std::vector<std::string>{"bootout " + kTray});
  }
}

TEST(InstallWithTray, LineComesFromInstall) {
  Machine m;
  m.makeBundle();
  m.consoleOwner = "501\n";
  ASSERT_TRUE(Install(m.sys, m.makeSource()));
  EXPECT_EQ(m.out.str(), "Started the Halvorix shield in the menu bar.\n");
  EXPECT_EQ(m.launchd.loaded.count(kTray), 1u);
  // A failing menu-bar step never fails the install.
  Machine n;
  n.makeBundle();
  n.consoleOwner = "501\n";
  n.sys.launch = [&n](const std::vector<std::string>& args) {
    if (args.size() > 1 && args[0] == "bootstrap" && args[1] == "gui/501") {
      return Launched{"", Error::New("launchctl bootstrap: exit status 5: refused"), 5};
    }
    return n.launchd(args);
  };
  ASSERT_TRUE(Install(n.sys, n.makeSource()));
  EXPECT_EQ(n.out.str(),
            "The Halvorix shield appears in the menu bar at the next login (it could not start now: launchctl "
            "bootstrap: exit status 5: refused).\n");
  EXPECT_EQ(n.launchd.loaded.count(std::string(kTarget)), 1u);
}

}  // namespace
}  // namespace halvorix::service
