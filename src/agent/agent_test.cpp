#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/agent_testing.h"
#include "agent/commands.h"
#include "base/fd.h"
#include "base/testing/temp_dir.h"
#include "base/json.h"
#include "client/api_error.h"

namespace halvorix::agent {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Dispatch(const Args& args) {
  std::ostringstream out, err;
  const int code = run(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(Usage, HasTwentyEightLinesEndingInOneBreak) {
  const std::string usage = usageText();
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 28);
  EXPECT_EQ(usage.substr(usage.size() - 2), ".\n");
  EXPECT_EQ(usage.rfind("Usage:\n  halvorix-agent enrol [-token-file file] [-server https://", 0), 0u);
  EXPECT_NE(usage.find("\n  halvorix-agent collect [-o file] [-compact] [-summary]\n        Read this machine's"),
            std::string::npos);
  EXPECT_EQ(usage.find("enroll"), std::string::npos);
  EXPECT_EQ(usage.find("stage-enrol"), std::string::npos);
}

TEST(Dispatch, WordsAndExitCodes) {
  const std::string usage = usageText();
  const std::string version = versionString();
  struct Case {
    Args args;
    int code;
    std::string out, err;
  } cases[] = {
      {{}, 2, "", usage},
      {{"help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"-help"}, 0, usage, ""},
      {{"--help"}, 0, usage, ""},
      {{"version"}, 0, version, ""},
      {{"-version"}, 0, version, ""},
      {{"--version", "extra"}, 0, version, ""},
      {{"Version"}, 2, "", "unknown command \"Version\"\n\n" + usage},
      {{"HELP"}, 2, "", "unknown command \"HELP\"\n\n" + usage},
      {{"bogus\tword"}, 2, "", "unknown command \"bogus\\tword\"\n\n" + usage},
      {{""}, 2, "", "unknown command \"\"\n\n" + usage},
  };
  for (const auto& c : cases) {
    const Outcome o = Dispatch(c.args);
    const std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(o.code, c.code) << name;
    EXPECT_EQ(o.out, c.out) << name;
    EXPECT_EQ(o.err, c.err) << name;
  }
}

TEST(Version, NamesTheBuildPlatform) {
#if defined(__APPLE__)
  const char* os = "darwin";
#else
  const char* os = "linux";
#endif
#if defined(__x86_64__)
  EXPECT_EQ(versionString(), std::string("halvorix-agent 0.6.0 (") + os + "/amd64)\n");
#else
  EXPECT_EQ(versionString().rfind(std::string("halvorix-agent 0.6.0 (") + os + "/", 0), 0u);
#endif
}

TEST(ExitCodeFor, ServiceAnswersAndOtherFailures) {
  struct Case {
    Error err;
    int want;
  } cases[] = {
      {client::MakeAPIError({403, "forbidden", "no", std::chrono::seconds(0)}), 1},
      {client::MakeAPIError({400, "", "", std::chrono::seconds(0)}), 1},
      {client::MakeAPIError({404, "", "", std::chrono::seconds(0)}), 1},
      {client::MakeAPIError({401, "", "", std::chrono::seconds(0)}), 4},
      {client::MakeAPIError({429, "", "", std::chrono::seconds(30)}), 5},
      {client::MakeAPIError({500, "", "", std::chrono::seconds(0)}), 5},
      {client::MakeAPIError({503, "", "", std::chrono::seconds(0)}), 5},
      {Error::New("could not reach Halvorix at example:443: connection refused"), 5},
  };
  for (const auto& c : cases) EXPECT_EQ(exitCodeFor(c.err), c.want) << c.err.Text();
  // Wrapped service answers count too.
  const Error refused = client::MakeAPIError({401, "", "", std::chrono::seconds(0)});
  EXPECT_EQ(exitCodeFor(errors::Wrapf(refused, "send report: {}", refused)), 4);
}

TEST(WorkspaceLabel, NameQuotedOrNumber) {
  config::Config named;
  named.WorkspaceName = "Acme \"North\" Office";
  named.WorkspaceID = 7;
  EXPECT_EQ(workspaceLabel(named), "\"Acme \\\"North\\\" Office\"");
  config::Config unnamed;
  unnamed.WorkspaceID = 42;
  EXPECT_EQ(workspaceLabel(unnamed), "workspace 42");
}

TEST(SignalContext, TerminationCancelsInsteadOfEndingTheProcess) {
  auto [ctx, release] = signalContext(std::chrono::minutes(5));
  ASSERT_FALSE(ctx.Err());
  ASSERT_TRUE(ctx.Deadline().has_value());
  kill(getpid(), SIGTERM);
  ctx.SleepFor(std::chrono::seconds(5));
  EXPECT_EQ(ctx.Err().Text(), "context canceled");
  release();
}

// Makes link a second name of target, as a user other than root who can write to the link's
// folder would. Where the kernel keeps users from linking to files they do not own (Linux with
// fs.protected_hardlinks; macOS has no such rule), root makes it: what matters is what the agent
// finds there.
void PlantHardLink(const std::string& target, const std::string& link) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(::link(target.c_str(), link.c_str()) == 0 ? 0 : errno);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 0) return;
  ASSERT_TRUE(WEXITSTATUS(status) == EPERM || WEXITSTATUS(status) == 100) << "link: " << WEXITSTATUS(status);
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
}

// The real program, for what only a process shows: files, streams, exit codes.
class AgentBinary : public ::testing::Test {
 protected:
  // Runs the agent with args; with a limit, it is killed after that long (exit code 137).
  Outcome Exec(const std::string& args, std::chrono::seconds limit = std::chrono::seconds(0)) {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    const std::string killer = limit.count() > 0 ? "timeout -s KILL " + std::to_string(limit.count()) + " " : "";
    const std::string command =
        killer + HALVORIX_AGENT_BINARY + " " + args + " >" + out + " 2>" + err + " </dev/null";
    const int status = std::system(command.c_str());
    return {WEXITSTATUS(status), Slurp(out), Slurp(err)};
  }

  static std::string Slurp(const std::string& path) { return halvorix::testing::ReadAll(path); }

  halvorix::testing::TempDir temp_;
  const std::string& dir_ = temp_.Path();
};

TEST_F(AgentBinary, CollectIndentedAndCompact) {
  Outcome indented = Exec("collect");
  ASSERT_EQ(indented.code, 0) << indented.err;
  EXPECT_EQ(indented.out.rfind("{\n  \"schema\": \"halvorix.agent.device-report/v1\",\n", 0), 0u);
  EXPECT_EQ(indented.out.back(), '\n');
  EXPECT_NE(indented.out[indented.out.size() - 2], '\n');
  auto report = ParseJson(indented.out);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["agent_version"], "0.6.0");
  EXPECT_FALSE(report->contains("scanner"));
  for (const char* list : {"network", "software", "problems"}) EXPECT_TRUE((*report)[list].is_array()) << list;
  const std::string collected = (*report)["collected_at"];
  EXPECT_EQ(collected.size(), 20u) << "whole seconds in UTC: " << collected;

  Outcome compact = Exec("collect -compact");
  ASSERT_EQ(compact.code, 0);
  EXPECT_EQ(std::count(compact.out.begin(), compact.out.end(), '\n'), 1);
  EXPECT_EQ(compact.out.back(), '\n');
  EXPECT_EQ(compact.out.rfind("{\"schema\":\"halvorix.agent.device-report/v1\",\"agent_version\":\"0.6.0\",", 0), 0u);
}

TEST_F(AgentBinary, CollectToFileCreatesPrivateFileOrKeepsExistingMode) {
  const std::string fresh = dir_ + "/report.json";
  Outcome o = Exec("collect -o " + fresh);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~0022u) << "0600 before the umask";
  const std::string content = Slurp(fresh);
  EXPECT_EQ(content.back(), '\n');
  EXPECT_TRUE(ParseJson(content));

  const std::string existing = dir_ + "/existing.json";
  std::ofstream(existing) << std::string(1 << 20, 'x');
  chmod(existing.c_str(), 0644);
  o = Exec("collect -compact -o=" + existing);
  EXPECT_EQ(o.code, 0);
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string replaced = Slurp(existing);
  EXPECT_EQ(std::count(replaced.begin(), replaced.end(), '\n'), 1) << "truncated, not overwritten in place";
  EXPECT_EQ(replaced.find('x' + std::string(10, 'x')), std::string::npos);
}

TEST_F(AgentBinary, CollectWriteFailure) {
  std::ofstream(dir_ + "/file") << "not a folder";
  Outcome o = Exec("collect -o " + dir_ + "/file/report.json");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "write report: open " + dir_ + "/file/report.json: not a directory\n");
}

// Run as root, -o must not write where another user's plant in a shared folder points: not
// through a symbolic link, not into a second name of a root-owned file, and never wait for a
// FIFO's reader.
TEST_F(AgentBinary, CollectRefusesOutputsThatLeadElsewhere) {
  // Traversable by the other user, as the folders above a shared /tmp are.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string victim = dir_ + "/victim";
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string report = shared + "/report.json";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  } cases[] = {
      {"symbolic link", [&] { ASSERT_EQ(symlink(victim.c_str(), report.c_str()), 0); },
       "too many levels of symbolic links"},
      {"hard link", [&] { PlantHardLink(victim, report); }, "file has more than one name (a hard link)"},
      {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(report.c_str(), 0666), 0); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(report);
    std::ofstream(victim) << "keep me";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    c.plant();
    // Bounded: a writer waiting for a FIFO's reader would otherwise hold the test for ever.
    Outcome o = Exec("collect -o " + report, std::chrono::seconds(120));
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "write report: open " + report + ": " + c.error + "\n");
    EXPECT_EQ(Slurp(victim), "keep me");
  }
}

// Run as root, -o never writes the report into a file that another user made first, whether in
// a shared folder with the sticky bit or in that user's own folder: they could read it.
TEST_F(AgentBinary, CollectRefusesAFileAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file as another user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string theirs = dir_ + "/nobody";
  ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  for (const std::string& folder : {shared, theirs}) {
    SCOPED_TRACE(folder);
    const std::string report = folder + "/report.json";
    // Planted by the other user itself, in a child that has become that user.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
      const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      _exit(fd >= 0 && write(fd, "planted", 7) == 7 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Outcome o = Exec("collect -o " + report);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "write report: open " + report + ": not owned by this user\n");
    EXPECT_EQ(Slurp(report), "planted");
  }
}

TEST_F(AgentBinary, CollectFlagErrors) {
  const std::string flags =
      "Usage of collect:\n  -compact\n    \tprint the JSON on one line\n  -o string\n"
      "    \twrite the JSON report to this file instead of standard output\n"
      "  -summary\n    \talso print a plain-English summary on standard error\n";
  struct Case {
    const char* args;
    std::string err;
  } cases[] = {
      {"collect -h", flags},
      {"collect -help", flags},
      {"collect -bogus", "flag provided but not defined: -bogus\n" + flags},
      {"collect -o", "flag needs an argument: -o\n" + flags},
      {"collect -compact=maybe", "invalid boolean value \"maybe\" for -compact: parse error\n" + flags},
  };
  for (const auto& c : cases) {
    Outcome o = Exec(c.args);
    EXPECT_EQ(o.code, 2) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
    EXPECT_EQ(o.err, c.err) << c.args;
  }
}

// Whether the process runs the agent's collect and waits in a write (or writev) to its standard
// output.
// Only once it runs the agent: before its exec the forked child is the test's own copy.
bool WritingReport(pid_t pid) {
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string program;
  if (!std::getline(cmdline, program, '\0') || program != HALVORIX_AGENT_BINARY) return false;
  std::string word;
  if (!std::getline(cmdline, word, '\0') || word != "collect") return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fd;
  if (!(in >> number >> fd)) return false;
  return (number == std::to_string(SYS_write) || number == std::to_string(SYS_writev)) && fd == "0x1";
}

TEST_F(AgentBinary, CollectStillHandlesInterruptsWhileWritingTheReport) {
  // Standard output is a pipe that is already full: the report waits until the test reads.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  ASSERT_EQ(fcntl(writer.Get(), F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string chunk(4096, '#');
  for (ssize_t n; (n = write(writer.Get(), chunk.data(), chunk.size())) > 0;) filled += static_cast<std::size_t>(n);
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(writer.Get(), F_SETFL, 0), 0) << "the agent's writes must wait, not fail";

  const std::string err_path = dir_ + "/stderr";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(writer.Get(), 1);
    dup2(err, 2);
    close(reader.Get());
    execl(HALVORIX_AGENT_BINARY, HALVORIX_AGENT_BINARY, "collect", static_cast<char*>(nullptr));
    _exit(127);
  }
  writer.Reset();
  // The probes are done and the agent waits for room for its report: interrupt it there.
  bool waiting = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!waiting && std::chrono::steady_clock::now() < giveUp) {
    waiting = WritingReport(pid);
    if (!waiting) usleep(50 * 1000);
  }
  if (!waiting) kill(pid, SIGKILL);
  ASSERT_TRUE(waiting) << "collect never began to write its report";
  ASSERT_EQ(kill(pid, SIGINT), 0);

  // Everything up to the end of the stream: the agent closes it when it exits.
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(reader.Get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "read: " << errno;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(err_path);
  ASSERT_GT(output.size(), filled);
  EXPECT_EQ(output.substr(0, filled), std::string(filled, '#'));
  EXPECT_TRUE(ParseJson(output.substr(filled))) << output.substr(filled);
}

TEST_F(AgentBinary, ClosedStandardOutputFailsQuietly) {
  const int status =
      std::system((std::string(HALVORIX_AGENT_BINARY) + " collect >&- 2>" + dir_ + "/stderr").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Slurp(dir_ + "/stderr"), "");
}

TEST_F(AgentBinary, CollectSummaryGoesToStandardErrorAfterTheReport) {
  Outcome o = Exec("collect -compact -summary");
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(ParseJson(o.out));
  EXPECT_EQ(o.err.rfind("Device         ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("\nCollected in   "), std::string::npos);

  o = Exec("collect -summary -o " + dir_ + "/missing/report.json");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("write report: ", 0), 0u) << "no summary after a failed write: " << o.err;
  EXPECT_EQ(o.err.find("Device"), std::string::npos);
}

// The whole round through the program: the token from standard input or the environment,
// status, send, forget; no token on any stream.
TEST_F(AgentBinary, EnrolStatusSendForget) {
  testing::FakeService service;
  const std::string store = dir_ + "/store";
  auto exec = [&](const std::string& args, const std::string& input = "", const std::string& environment = "") {
    halvorix::testing::WriteAll(dir_ + "/input", input);
    const std::string command = environment + " " + HALVORIX_AGENT_BINARY + " " + args + " -config-dir " + store +
                                " <" + dir_ + "/input >" + dir_ + "/stdout 2>" + dir_ + "/stderr";
    const int status = std::system(command.c_str());
    Outcome o{WEXITSTATUS(status), Slurp(dir_ + "/stdout"), Slurp(dir_ + "/stderr")};
    EXPECT_EQ(o.out.find("secret"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("secret"), std::string::npos) << o.err;
    return o;
  };
  const std::string enrol = "enrol -no-report -server " + service.URL();
  const std::string enrolled = " in \"Acme\" (device dev-7).\nSettings are in " + store + ".\n";

  // The prompt reads the real standard input: here a pasted token.
  Outcome o = exec(enrol, std::string(testing::kEnrolToken) + "\n");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Enrolled ", 0), 0u);
  EXPECT_EQ(o.out.substr(o.out.find(" in ")), enrolled);
  EXPECT_EQ(o.err,
            "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path: ");

  o = exec("enroll -force -no-report -server " + service.URL(), "",
           "HALVORIX_ENROL_TOKEN='" + std::string(testing::kEnrolToken) + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "") << "the variable is used before the prompt";

  o = exec("status");
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("\nToken         stored (never shown)\n"), std::string::npos) << o.out;

  o = exec("send -summary");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.rfind("Report sent to \"Acme\" (", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\nDevice         "), std::string::npos);

  o = exec("forget");
  EXPECT_EQ(o.code, 0);
  o = exec("send");
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "this machine is not enrolled: run halvorix-agent enrol first\n");
  EXPECT_EQ(service.Count("/api/v1/agents/enrol"), 2u);
}

// device.token from another enrolment than agent.json (a save cut short where it cannot be
// finished): the token never goes out, status and send say to enrol again, and enrol does so
// without -force.
TEST_F(AgentBinary, InterruptedEnrolmentIsNeverUsed) {
  testing::FakeService service;
  const std::string store = dir_ + "/store";
  auto exec = [&](const std::string& args) {
    const std::string command = std::string(HALVORIX_AGENT_BINARY) + " " + args + " -config-dir " + store +
                                " </dev/null >" + dir_ + "/stdout 2>" + dir_ + "/stderr";
    const int status = std::system(command.c_str());
    return Outcome{WEXITSTATUS(status), Slurp(dir_ + "/stdout"), Slurp(dir_ + "/stderr")};
  };
  halvorix::testing::WriteAll(dir_ + "/token", std::string(testing::kEnrolToken) + "\n");
  const std::string enrol = "enrol -no-report -server " + service.URL() + " -token-file " + dir_ + "/token";
  ASSERT_EQ(exec(enrol).code, 0);
  halvorix::testing::WriteAll(store + "/device.token", "hxd1_another-enrolments-token\n");

  Outcome o = exec("status");
  EXPECT_EQ(o.code, 3);
  EXPECT_NE(o.out.find("Enrolled      no: the last enrolment was interrupted; run halvorix-agent enrol again\n"),
            std::string::npos)
      << o.out;
  o = exec("send");
  EXPECT_EQ(o.code, 3);
  EXPECT_NE(o.err.find("run halvorix-agent enrol again"), std::string::npos) << o.err;
  EXPECT_EQ(service.Count("/api/v1/agents/report"), 0u);

  o = exec(enrol);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(exec("send").code, 0);
  EXPECT_EQ(service.Count("/api/v1/agents/report"), 1u);
}

}  // namespace
}  // namespace halvorix::agent
