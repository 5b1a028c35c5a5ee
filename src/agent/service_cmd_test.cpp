#include <gtest/gtest.h>

#include <sstream>

#include "agent/service_cmd.h"
#include "config/store.h"
#include "service/fake_launchd_test.h"

namespace halvorix::agent {
namespace {

using service::testing::Machine;

constexpr char kUsage[] =
    "Usage: halvorix-agent service install | uninstall | start | stop | status\n"
    "  install    copy the agent to a folder only administrators can change, and\n"
    "             run it in the background from there: a LaunchDaemon on macOS\n"
    "             (needs sudo), a Windows service (needs an elevated prompt).\n"
    "             Running it again upgrades the installed agent.\n"
    "  uninstall  stop and remove the service and the installed agent (the\n"
    "             enrolment stays; halvorix-agent forget removes it)\n"
    "  start, stop, status\n";

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

struct Bench {
  Machine m;
  std::string source = m.makeSource();
  std::string configDir = m.root / "config";
  bool noExecutable = false;

  Outcome run(const Args& args) {
    std::ostringstream out, err;
    ServiceSetup setup;
    setup.sys = m.sys;
    setup.configDir = configDir;
    setup.executable = [this]() -> Result<std::string> {
      if (noExecutable) return Fail(Error::New("cannot find executable path"));
      return source;
    };
    const int code = runServiceWith(args, out, err, setup);
    return {code, out.str(), err.str()};
  }
};

std::string installedLines(const Machine& m) {
  return "Installed and started Halvorix Agent (" + m.sys.paths.program + ").\nIt reports every 4 hours. Log: " +
         m.sys.paths.log + "\n";
}

constexpr char kNotEnrolled[] =
    "This machine is not enrolled yet. Enrol it (as administrator) and the service starts reporting within 5 "
    "minutes.\n";

TEST(ServiceCommand, UsageAndStatusWithoutService) {
  struct Case {
    Args args;
    Outcome want;
  };
  const Case cases[] = {
      {{}, {2, "", kUsage}},
      {{"restart"}, {2, "", kUsage}},
      {{"INSTALL"}, {2, "", kUsage}},
      {{"status"}, {3, "Service    not installed\n", ""}},
      {{"status", "extra", "words"}, {3, "Service    not installed\n", ""}},
      {{"start"}, {3, "", "the Halvorix Agent service is not installed\n"}},
      {{"stop"}, {3, "", "the Halvorix Agent service is not installed\n"}},
      {{"uninstall"}, {3, "", "the Halvorix Agent service is not installed\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Bench b;
    const Outcome got = b.run(c.args);
    EXPECT_EQ(got.code, c.want.code);
    EXPECT_EQ(got.out, c.want.out);
    EXPECT_EQ(got.err, c.want.err);
  }
}

TEST(ServiceCommand, NotRoot) {
  for (const std::string word : {"install", "uninstall", "start", "stop"}) {
    SCOPED_TRACE(word);
    Bench b;
    b.m.euid = 501;
    const Outcome got = b.run({word});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "installing or controlling the service needs administrator rights: run it with sudo\n");
  }
  // The status word needs no rights.
  Bench b;
  b.m.euid = 501;
  EXPECT_EQ(b.run({"status"}).code, 3);
}

TEST(ServiceCommand, Lifecycle) {
  Bench b;
  Outcome got = b.run({"install"});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_EQ(got.out, installedLines(b.m) + kNotEnrolled);
  EXPECT_EQ(got.err, "");

  got = b.run({"status"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "Service    Halvorix Agent: running (pid 4242)\nProgram    " + b.m.sys.paths.program +
                         "\nLog        " + b.m.sys.paths.log + "\n");

  got = b.run({"start"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "Started Halvorix Agent.\n");

  got = b.run({"stop"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "Stopped Halvorix Agent. It starts again at the next boot; uninstall to remove it.\n");

  got = b.run({"status"});
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.out, "Service    Halvorix Agent: not loaded\nProgram    " + b.m.sys.paths.program + "\nLog        " +
                         b.m.sys.paths.log + "\n");

  got = b.run({"stop"});  // launchd does not know it: nothing to do
  EXPECT_EQ(got.code, 0);

  got = b.run({"start"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "Started Halvorix Agent.\n");

  got = b.run({"uninstall"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "Removed Halvorix Agent. This machine's enrolment is still here: halvorix-agent forget removes it.\n");
  EXPECT_EQ(b.run({"status"}).code, 3);
}

TEST(ServiceCommand, StatusStates) {
  struct Case {
    std::string state;  // empty: launchd's print fails without knowing why
    std::string line;
    int code;
  };
  const Case cases[] = {
      {"not running", "Service    Halvorix Agent: not running\n", 1},
      {"", "Service    Halvorix Agent: unknown\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Bench b;
    ASSERT_EQ(b.run({"install"}).code, 0);
    if (c.state.empty()) {
      b.m.launchd.printTimesOut = true;
    } else {
      b.m.launchd.loaded[std::string(service::kTarget)] = c.state;
    }
    const Outcome got = b.run({"status"});
    EXPECT_EQ(got.code, c.code);
    EXPECT_TRUE(got.out.starts_with(c.line)) << got.out;
  }
}

TEST(ServiceCommand, InstallOnEnrolledMachineSaysNoMore) {
  Bench b;
  auto store = config::Open(b.configDir);
  ASSERT_TRUE(store);
  config::Config c;
  c.Server = "https://example.test";
  c.DeviceID = "d1";
  ASSERT_TRUE(store->Save(c));
  const Outcome got = b.run({"install"});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, installedLines(b.m));
}

TEST(ServiceCommand, Failures) {
  struct Case {
    std::string name;
    std::function<void(Bench&)> arrange;
    Args args;
    std::function<std::string(const Bench&)> err;
  };
  const Case cases[] = {
      {"bootstrap refused 5 times", [](Bench& b) { b.m.launchd.refuseBootstraps = 5; }, {"install"},
       [](const Bench& b) {
         return "launchctl bootstrap system " + b.m.sys.paths.daemonPlist +
                ": exit status 5: Bootstrap failed: 5: Input/output error\n";
       }},
      {"no program to copy", [](Bench& b) { b.source = b.m.root / "gone"; }, {"install"},
       [](const Bench& b) { return "open " + (b.m.root / "gone") + ": no such file or directory\n"; }},
      {"no executable path", [](Bench& b) { b.noExecutable = true; }, {"install"},
       [](const Bench&) { return std::string("cannot find executable path\n"); }},
      {"stop refused",
       [](Bench& b) {
         ASSERT_EQ(b.run({"install"}).code, 0);
         b.m.launchd.refuseBootout = true;
       },
       {"stop"},
       [](const Bench&) {
         return std::string("launchctl bootout system/com.halvorix.agent: exit status 5: Boot-out failed: 5: "
                            "Input/output error\n");
       }},
      {"uninstall while the old daemon stays",
       [](Bench& b) {
         ASSERT_EQ(b.run({"install"}).code, 0);
         b.m.launchd.bootoutIgnored = true;
       },
       {"uninstall"},
       [](const Bench&) {
         return std::string("launchctl bootout system/com.halvorix.agent: the service is still loaded\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    c.arrange(b);
    const Outcome got = b.run(c.args);
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err(b));
  }
}

}  // namespace
}  // namespace halvorix::agent
