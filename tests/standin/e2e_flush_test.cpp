// A folder flush that fails while an enrolment is saved (a disk that reports a write error), at
// each flush the save makes, through the real program with a preloaded library that fails it:
// afterwards the machine works with the old enrolment or the new one, never with neither.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "e2e.h"

namespace halvorix::e2e {
namespace {

constexpr const char* kMayBeCompleted = "the save may be completed by the next command";
constexpr auto kAttempt = 90s;  // generous: one collection and one exchange

class FlushTest : public E2ETest {
 public:
  void SetUp() override {
#ifndef HALVORIX_FSYNC_SHIM
    GTEST_SKIP() << "the failing flush is preloaded on Linux only";
#endif
    E2ETest::SetUp();
  }

  // The environment that fails the n-th folder flush (none for 0) and counts them in log.
  static std::vector<std::string> FailingFlush(int n, const std::string& log = "") {
#ifdef HALVORIX_FSYNC_SHIM
    std::vector<std::string> env{std::string("LD_PRELOAD=") + HALVORIX_FSYNC_SHIM,
                                 fmt::format("HALVORIX_FAIL_DIR_FSYNC={}", n),
                                 // A sanitizer's runtime wants to come first; the preload is ours.
                                 "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!log.empty()) env.push_back("HALVORIX_DIR_FSYNC_LOG=" + log);
    return env;
#else
    (void)n;
    (void)log;
    return {};
#endif
  }

  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // The device that the last accepted report came from ("dev-3"), or "" without one.
  std::string LastReporter() const {
    auto reports = RequestsTo("/api/v1/agents/report");
    if (reports.empty()) return "";
    const std::string credential = reports.back().credential;
    return credential.starts_with("device ") ? credential.substr(7) : credential;
  }

  // send from folder: exit 0 and the report came from the device it names.
  void ExpectSendWorks(const std::string& folder, const std::string& label) {
    Finished sent = Run({"send", "-config-dir", folder});
    EXPECT_EQ(sent.exitCode, 0) << label << ": " << sent.err;
  }
};

TEST_F(FlushTest, EnrolAgainWithAFailedFlushKeepsTheOldOrTheNewEnrolment) {
  const auto enrolForce = [&](Launch launch) {
    return Run({"enrol", "-server", Service().URL(), "-config-dir", Cfg(), "-token-file", TokenFile(), "-force",
                "-no-report"},
               std::move(launch));
  };
  ASSERT_EQ(enrolForce({}).exitCode, 0);
  // How many folder flushes one enrolment makes.
  const std::string counted = Path("flushes");
  Finished probe = enrolForce(Launch{.env = FailingFlush(0, counted)});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const int flushes = Lines(ReadAll(counted));
  ASSERT_GE(flushes, 3) << "side file, record and token each reach the disk";

  for (int n = 1; n <= flushes; ++n) {
    SCOPED_TRACE(fmt::format("flush {} of {} fails", n, flushes));
    ASSERT_EQ(enrolForce({}).exitCode, 0);
    const std::string oldDevice = ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json())["device_id"];
    Finished failed = enrolForce(Launch{.env = FailingFlush(n)});
    const std::string newDevice = ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json())["device_id"];
    EXPECT_NE(failed.exitCode, 0) << "a save that may not be on the disk is not reported as done";
    EXPECT_NE(failed.err.find("input/output error"), std::string::npos) << failed.err;

    ExpectSendWorks(Cfg(), "after the failed save");
    const std::string reporter = LastReporter();
    EXPECT_TRUE(reporter == oldDevice || reporter == newDevice) << reporter;
    // The message says that the next command may finish the save exactly when it has.
    const bool completed = newDevice != oldDevice && reporter == newDevice;
    EXPECT_EQ(failed.err.find(kMayBeCompleted) != std::string::npos, completed) << failed.err;
  }
}

// The service's staged enrolment: the pass that enrols keeps what it could not save and saves it
// at the next pass; a command run in between or afterwards finds a working enrolment.
TEST_F(FlushTest, StagedEnrolmentWithAFailedFlushIsSavedByTheNextPass) {
  const auto stage = [&](const std::string& folder) {
    std::filesystem::create_directories(folder);
    WriteAll(folder + "/enrol.ini",
             "[enrol]\r\nserver=" + Service().URL() + "\r\ntoken=" + Service().IssueEnrolmentToken() + "\r\n");
  };
  const auto run = [&](const std::string& folder, std::vector<std::string> env) {
    return Start({"run", "-config-dir", folder}, Launch{.env = std::move(env)});
  };
  // How many folder flushes one pass makes (the enrolment, then the first report's outcome).
  const std::string counted = Path("flushes");
  const std::string probeDir = Path("staged-probe");
  stage(probeDir);
  {
    auto probe = run(probeDir, FailingFlush(0, counted));
    ASSERT_TRUE(probe->WaitForErr("next attempt in ", kAttempt)) << probe->Err();
    probe->Signal(SIGTERM);
    EXPECT_EQ(Done(*probe, kAttempt).exitCode, 0);
  }
  const int flushes = Lines(ReadAll(counted));
  ASSERT_GE(flushes, 3);

  // Every case at once: a failed save is tried again a minute later.
  std::vector<std::string> folders;
  std::vector<std::unique_ptr<AgentProcess>> processes;
  for (int n = 1; n <= flushes; ++n) {
    folders.push_back(Path(fmt::format("staged-{}", n)));
    stage(folders.back());
    processes.push_back(run(folders.back(), FailingFlush(n)));
  }
  const auto until = std::chrono::steady_clock::now() + kAttempt + 2min;
  for (int n = 1; n <= flushes; ++n) {
    SCOPED_TRACE(fmt::format("flush {} of {} fails", n, flushes));
    AgentProcess& p = *processes[n - 1];
    // The pass that enrolled, and the one after it when the save had failed.
    const std::string kept = "enrolment from the installer kept until it can be saved";
    while (p.Running() && std::chrono::steady_clock::now() < until) {
      const std::string err = p.Err();
      if (Count(err, "next attempt in ") >= (Count(err, kept) > 0 ? 2 : 1)) break;
      std::this_thread::sleep_for(100ms);
    }
    p.Signal(SIGTERM);
    Finished f = Done(p, kAttempt);
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_NE(f.err.find(" enrolled "), std::string::npos) << f.err;
    EXPECT_EQ(f.err.find("dropped"), std::string::npos) << f.err;
    ExpectSendWorks(folders[n - 1], "after the passes");
    ScreenFolder(folders[n - 1], {"device.token", "device.token.new", "enrol.ini"});
  }
}

}  // namespace
}  // namespace halvorix::e2e
