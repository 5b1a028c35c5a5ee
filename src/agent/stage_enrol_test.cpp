#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "agent/stage_enrol.h"
#include "base/testing/temp_dir.h"
#include "build_config.h"
#include "config/store.h"

namespace halvorix::agent {
namespace {

using halvorix::testing::Exists;
using halvorix::testing::ReadAll;
using halvorix::testing::TempDir;
using halvorix::testing::WriteAll;
using namespace std::chrono_literals;

const std::string kToken = std::string(build::kEnrolTokenPrefix) + "abcDEF123";
const std::string kLater = "Enrol later with: sudo /Library/Halvorix/Agent/halvorix-agent enrol\n";
const std::string kRefused = std::string(
                                 "That file does not hold a Halvorix enrolment token. A token starts with ") +
                             build::kEnrolTokenPrefix +
                             ". Make one in Halvorix under Admin > Device agents and save it in a text file.";

// Dialogs that answer from a script of chosen files and button presses.
struct ScriptedDialogs {
  std::vector<Result<std::string>> files;
  std::vector<bool> another;
  std::vector<std::string> nears;
  std::vector<std::string> messages;
  std::optional<std::chrono::nanoseconds> remaining;

  Dialogs dialogs() {
    Dialogs d;
    d.chooseTokenFile = [this](const Context& ctx, const std::string& near) -> Result<std::string> {
      remaining = ctx.Remaining();
      nears.push_back(near);
      if (nears.size() > files.size()) return Fail(Error::New("no more files scripted"));
      return files[nears.size() - 1];
    };
    d.tokenFileRefused = [this](const Context&, const std::string& message) {
      messages.push_back(message);
      return messages.size() <= another.size() && another[messages.size() - 1];
    };
    return d;
  }
};

struct Outcome {
  int code;
  std::string out, err;
};

Outcome Ask(const std::string& folder, ScriptedDialogs& scripted, const std::string& server = "https://hx.example",
            const std::string& near = "") {
  std::ostringstream out, err;
  const int code = askAndStage(folder, server, near, out, err, scripted.dialogs());
  return {code, out.str(), err.str()};
}

std::optional<config::Pending> Staged(const std::string& folder) {
  auto pending = config::Open(folder)->Pending();
  if (!pending) return std::nullopt;
  return *pending;
}

TEST(AskAndStage, Outcomes) {
  struct Case {
    std::string name;
    std::vector<Result<std::string>> files;
    std::vector<bool> another;
    std::string out;
    std::size_t dialogsShown;  // "does not hold" dialogs
    bool staged;
  };
  const Result<std::string> noToken = std::string("Hello\nthis is a shopping list\n");
  const Case cases[] = {
      {"token in the first file", {"Token for Halvorix\n\n" + kToken + "\r\n"}, {},
       "Token file received: the service enrols this Mac in the next minute.\n", 0, true},
      {"cancelled", {Fail(ErrNoTokenFileChosen())}, {}, "No token file chosen (no token file chosen). " + kLater, 0,
       false},
      {"nobody signed in", {Fail(Error::New("nobody is signed in"))}, {},
       "No token file chosen (nobody is signed in). " + kLater, 0, false},
      {"time ran out", {Fail(Error::New("no answer in 10 minutes"))}, {},
       "No token file chosen (no answer in 10 minutes). " + kLater, 0, false},
      {"too big, then skip", {std::string("too big")}, {false}, "No enrolment token found. " + kLater, 1, false},
      {"three files without a token", {noToken, noToken, noToken}, {true, true, true},
       "No enrolment token found. " + kLater, 2, false},
      {"second file holds it", {noToken, kToken}, {true},
       "Token file received: the service enrols this Mac in the next minute.\n", 1, true},
      {"cancelled at the second file", {noToken, Fail(ErrNoTokenFileChosen())}, {true},
       "No token file chosen (no token file chosen). " + kLater, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScriptedDialogs scripted;
    scripted.files = c.files;
    scripted.another = c.another;
    const Outcome got = Ask(dir.Path(), scripted, " https://hx.example ");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(scripted.messages.size(), c.dialogsShown);
    for (const auto& m : scripted.messages) EXPECT_EQ(m, kRefused);
    auto staged = Staged(dir.Path());
    EXPECT_EQ(staged.has_value(), c.staged);
    if (staged) {
      EXPECT_EQ(staged->Token, kToken);
      EXPECT_EQ(staged->Server, "https://hx.example");
    }
    // Every dialog shares one deadline of ten minutes.
    ASSERT_TRUE(scripted.remaining.has_value());
    EXPECT_LE(*scripted.remaining, 600s);
    EXPECT_GT(*scripted.remaining, 0s);
  }
}

TEST(AskAndStage, NothingAskedWhenEnrolledOrStaged) {
  {
    TempDir dir;
    config::Config c;
    c.Server = "https://hx.example";
    c.DeviceID = "dev-1";
    ASSERT_TRUE(config::Open(dir.Path())->Save(c));
    ScriptedDialogs scripted;
    const Outcome got = Ask(dir.Path(), scripted);
    EXPECT_EQ(got.out, "This Mac is already enrolled: not asking for a token.\n");
    EXPECT_TRUE(scripted.nears.empty());
  }
  {
    TempDir dir;
    ASSERT_TRUE(config::Open(dir.Path())->SavePending("", kToken));
    ScriptedDialogs scripted;
    const Outcome got = Ask(dir.Path(), scripted);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, "An enrolment is already waiting for the service: not asking for a token.\n");
    EXPECT_TRUE(scripted.nears.empty());
  }
  {
    // A staged file without a token does not count.
    TempDir dir;
    WriteAll(dir / "enrol.ini", "server=https://x.example\r\n");
    ScriptedDialogs scripted;
    scripted.files = {kToken};
    const Outcome got = Ask(dir.Path(), scripted, "https://hx.example", "/Volumes/Installer/Halvorix.pkg");
    EXPECT_EQ(got.out, "Token file received: the service enrols this Mac in the next minute.\n");
    EXPECT_EQ(scripted.nears, std::vector<std::string>{"/Volumes/Installer/Halvorix.pkg"});
  }
  {
    TempDir dir;
    ScriptedDialogs scripted;
    const Outcome got = Ask(dir.Path(), scripted, "ftp://hx.example");
    EXPECT_EQ(got.code, 2);
    EXPECT_TRUE(got.err.starts_with("server: ")) << got.err;
    EXPECT_TRUE(scripted.nears.empty());
  }
}

Outcome Stage(const Args& args) {
  std::ostringstream out, err;
  const int code = runStageEnrolWith(args, out, err, otherDialogs());
  return {code, out.str(), err.str()};
}

TEST(StageEnrol, WithoutAsking) {
  TempDir dir;
  WriteAll(dir / "bom.txt", "\xEF\xBB\xBFInstructions\r\n" + kToken + "\r\n");
  WriteAll(dir / "none.txt", "nothing here\n");
  struct Case {
    Args args;
    int code;
    std::string err;  // the beginning of standard error
    std::string token;
  };
  const Case cases[] = {
      {{}, 0, "", ""},
      {{"-token", "   "}, 0, "", ""},
      {{"-token", " " + kToken + " ", "-server", " https://hx.example "}, 0, "", kToken},
      {{"-token-file", dir / "bom.txt"}, 0, "", kToken},
      {{"-token", kToken, "-token-file", dir / "none.txt"}, 0, "", kToken},
      {{"-token-file", dir / "none.txt"}, 2, dir / "none.txt" + " does not hold a Halvorix enrolment token", ""},
      {{"-token-file", dir / "missing.txt"}, 2, "could not open " + dir / "missing.txt", ""},
      {{"-token", kToken, "-server", "http://hx.example"}, 2, "SERVER: ", ""},
      {{"-token", "abc"}, 2,
       std::string("TOKEN is not an enrolment token: it should start with ") + build::kEnrolTokenPrefix + "\n", ""},
      {{"-token", kToken + "\x01x"}, 2,
       "that is not an enrolment token: it holds a line break or another control character\n", ""},
      {{"-token", "abc\x01x"}, 2,
       std::string("TOKEN is not an enrolment token: it should start with ") + build::kEnrolTokenPrefix + "\n", ""},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir config;
    Args args = c.args;
    args.insert(args.begin(), {"-config-dir", config.Path()});
    const Outcome got = Stage(args);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(got.err.starts_with(c.err)) << got.err;
    if (c.err.empty()) {
      EXPECT_EQ(got.err, "");
    }
    auto staged = Staged(config.Path());
    EXPECT_EQ(staged ? staged->Token : "", c.token);
    if (c.token.empty()) {
      EXPECT_FALSE(Exists(config / "enrol.ini"));
    }
    EXPECT_EQ(got.err.find(kToken), std::string::npos);
  }
}

TEST(StageEnrol, AskWithoutAScriptRunner) {
  TempDir config;
  const Outcome got = Stage({"-ask", "-token", kToken, "-config-dir", config.Path()});
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.out, "No token file chosen (choosing a token file is only offered on macOS). " + kLater);
  EXPECT_FALSE(Exists(config / "enrol.ini"));
}

// A console-tools runner that records what it is asked to run and answers from a script.
struct FakeTools {
  std::string statOut = "alice 501\n";
  ProcessOutcome dialog;  // what the launchctl call gives
  bool endContext = false;
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> paths;
  RunOptions lastOptions;
  std::optional<std::chrono::nanoseconds> statLimit;

  ConsoleTools tools() {
    ConsoleTools t;
    t.run = [this](const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                   const RunOptions& options) {
      paths.push_back(path);
      calls.push_back(args);
      lastOptions = options;
      if (path == "/usr/bin/stat") {
        statLimit = ctx.Remaining();
        ProcessOutcome o;
        o.started = true;
        o.out = statOut;
        return o;
      }
      return dialog;
    };
    t.lookupUser = [](const std::string& name) -> std::optional<UserEntry> {
      if (name == "alice" || name == "bob smith") return UserEntry{501, "/Users/alice"};
      return std::nullopt;
    };
    return t;
  }
};

TEST(ConsoleUser, Answers) {
  struct Case {
    std::string out;
    std::string name;
    std::int64_t uid;
  };
  const Case cases[] = {
      {"alice 501\n", "alice", 501},   {"  alice\t502  \n", "alice", 502}, {"root 0\n", "", 0},
      {"root 501\n", "", 0},           {"loginwindow 88\n", "", 0},        {"alice 0\n", "", 0},
      {"alice -5\n", "", 0},           {"alice\n", "", 0},                 {"alice 501 x\n", "", 0},
      {"alice 50a\n", "", 0},          {"", "", 0},                        {"bob smith 501\n", "", 0},
      {"alice 99999999999999999999\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    FakeTools fake;
    fake.statOut = c.out;
    const ConsoleUser user = consoleUser(fake.tools());
    EXPECT_EQ(user.name, c.name);
    EXPECT_EQ(user.uid, c.uid);
    EXPECT_EQ(fake.calls.at(0), (std::vector<std::string>{"-f%Su %u", "/dev/console"}));
    ASSERT_TRUE(fake.statLimit.has_value());
    EXPECT_LE(*fake.statLimit, 30s);
  }
}

TEST(AsConsoleUser, CommandAndFailures) {
  {
    FakeTools fake;
    fake.dialog.started = true;
    fake.dialog.exit_code = 0;
    fake.dialog.out = "Choose Another File\n";
    auto got = asConsoleUser(Context::Background(), fake.tools(), "the script", {"one", "two"});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "Choose Another File\n");
    EXPECT_EQ(fake.paths.at(1), "/bin/launchctl");
    EXPECT_EQ(fake.calls.at(1), (std::vector<std::string>{"asuser", "501", "/usr/bin/sudo", "-u", "alice",
                                                           "/usr/bin/osascript", "-e", "the script", "one", "two"}));
    EXPECT_GT(fake.lastOptions.termGrace, 0s);
  }
  struct Case {
    std::string name;
    std::string statOut;
    ProcessOutcome dialog;
    bool endContext;
    std::string error;
  };
  ProcessOutcome cancelled;
  cancelled.started = true;
  cancelled.exit_code = 1;
  cancelled.err = "0:80: execution error: User canceled. (-128)\n";
  cancelled.error = Error::New("exit status 1");
  ProcessOutcome broken = cancelled;
  broken.err = "syntax error: A unknown token can't go here. (-2740)\n";
  ProcessOutcome killed;
  killed.started = true;
  killed.error = Error::New("signal: killed");
  const Case cases[] = {
      {"stopped", "alice 501\n", killed, true, "context canceled"},
      {"nobody", "root 0\n", {}, false, "nobody is signed in"},
      {"unknown user", "carol 502\n", {}, false, "user: unknown user carol"},
      {"cancel", "alice 501\n", cancelled, false, "no token file chosen"},
      {"script failed", "alice 501\n", broken, false, "exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fake;
    fake.statOut = c.statOut;
    fake.dialog = c.dialog;
    auto [ctx, cancel] = WithCancel(Context::Background());
    if (c.endContext) cancel();
    auto got = asConsoleUser(ctx, fake.tools(), "script", {});
    cancel();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_EQ(errors::Is(got.error(), ErrNoTokenFileChosen()), c.name == "cancel");
  }
  // The ten minutes ran out.
  FakeTools late;
  late.dialog = killed;
  auto [ctx, cancel] = WithTimeout(Context::Background(), 0ns);
  ScopedCancel release(cancel);
  auto got = asConsoleUser(ctx, late.tools(), "script", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "no answer in 10 minutes");
}

// Whatever -near holds reaches the dialog as one argument after the constant script, and only
// when it names an absolute folder.
TEST(ChooseTokenFile, NearNeverChangesTheScript) {
  struct Case {
    std::string near;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"/Users/alice/Downloads/Halvorix Agent.pkg", {"/Users/alice/Downloads"}},
      {"/Halvorix.pkg", {"/Halvorix.pkg"}},
      {"Halvorix.pkg", {}},
      {"relative/dir/Halvorix.pkg", {}},
      {"-e/do shell script \"id\"", {}},
      {"-/x.pkg", {}},
      {"/tmp/\" & (do shell script \"id\") & \"/x.pkg", {"/tmp/\" & (do shell script \"id\") & \""}},
      {"/tmp/back\\\\slash\\\"/x.pkg", {"/tmp/back\\\\slash\\\""}},
      {"/tmp/line\nbreak\"\nend tell/x.pkg", {"/tmp/line\nbreak\"\nend tell"}},
      {"/tmp/it's/x.pkg", {"/tmp/it's"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.near);
    FakeTools fake;
    fake.dialog.started = true;
    fake.dialog.exit_code = 0;
    fake.dialog.out = kToken + "\n";
    auto got = chooseTokenFileMac(Context::Background(), fake.tools(), c.near);
    ASSERT_TRUE(got);
    std::vector<std::string> want = {"asuser", "501", "/usr/bin/sudo", "-u", "alice", "/usr/bin/osascript", "-e",
                                     std::string(kChooseFileScript)};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(fake.calls.at(1), want);
  }
}

TEST(TokenFileRefused, Answers) {
  struct Case {
    std::string out;
    bool failed;
    bool another;
  };
  const Case cases[] = {
      {"Choose Another File\n", false, true},
      {"  Choose Another File \r\n", false, true},
      {"Skip\n", false, false},
      {"choose another file\n", false, false},
      {"Choose Another File\n", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    FakeTools fake;
    fake.dialog.started = true;
    fake.dialog.out = c.out;
    if (c.failed) fake.dialog.error = Error::New("exit status 1");
    EXPECT_EQ(tokenFileRefusedMac(Context::Background(), fake.tools(), kRefused), c.another);
    EXPECT_EQ(fake.calls.at(1).back(), kRefused);
    EXPECT_EQ(fake.calls.at(1).at(7), std::string(kRefusedScript));
  }
}

// The dialog runs for real through small stand-ins for launchctl, sudo and osascript.
class RealDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    tools_.stat = Script("stat", "echo \"tester $(id -u)\"\n");
    // launchctl asuser UID COMMAND...
    tools_.launchctl = Script("launchctl", "[ \"$1\" = asuser ] || exit 64\nshift 2\nexec \"$@\"\n");
    // sudo passes SIGTERM on to the command it runs, as the real one does.
    // The trap is set before the command starts, so a request that comes early is passed on too.
    tools_.sudo = Script("sudo", "shift 2\ntrap 'kill -TERM $child; echo term >>\"" + dir_ / "log" +
                                     "\"' TERM\n\"$@\" &\nchild=$!\necho $$ >>\"" + dir_ / "pids" +
                                     "\"\nwait $child\nstatus=$?\nwait $child 2>/dev/null\nexit $status\n");
    tools_.lookupUser = [](const std::string& name) -> std::optional<UserEntry> {
      if (name == "tester") return UserEntry{::getuid(), "/"};
      return std::nullopt;
    };
    tools_.termGrace = 5s;
  }

  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ / name;
    WriteAll(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
  }

  TempDir dir_;
  ConsoleTools tools_;
};

TEST_F(RealDialog, ChosenFileCancelAndHang) {
  if (::getuid() == 0) {
    // root's console owner is refused as nobody: stand in a user name for id -u's 0.
    tools_.stat = Script("stat", "echo \"tester 4242\"\n");
  }
  // A chosen file.
  tools_.osascript = Script("osascript", "printf '%s\\n' \"$3\" >>\"" + dir_ / "args" + "\"\necho '" + kToken + "'\n");
  auto chosen = chooseTokenFileMac(Context::Background(), tools_, "/Volumes/It's \"Here\"/x.pkg");
  ASSERT_TRUE(chosen) << chosen.error().Text();
  EXPECT_EQ(*chosen, kToken + "\n");
  EXPECT_EQ(ReadAll(dir_ / "args"), "/Volumes/It's \"Here\"\n");

  // Cancel.
  tools_.osascript = Script("osascript", "echo '0:312: execution error: User canceled. (-128)' >&2\nexit 1\n");
  auto cancelled = chooseTokenFileMac(Context::Background(), tools_, "");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(errors::Is(cancelled.error(), ErrNoTokenFileChosen()));

  // A dialog nobody answers: cut at the limit, with nothing of it left running.
  WriteAll(dir_ / "pids", "");
  tools_.osascript = Script("osascript", "echo $$ >>\"" + dir_ / "pids" + "\"\nsleep 600 &\necho $! >>\"" +
                                             dir_ / "pids" + "\"\nwait\n");
  // Long enough for the stand-ins to start on a busy machine; the test waits it out once.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 3s);
  ScopedCancel release(cancel);
  auto hung = chooseTokenFileMac(ctx, tools_, "");
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().Text(), "no answer in 10 minutes");
  // sudo got the polite request and passed it on.
  EXPECT_EQ(ReadAll(dir_ / "log"), "term\n");
  std::istringstream pids(ReadAll(dir_ / "pids"));
  int count = 0;
  for (pid_t pid; pids >> pid; ++count) {
    // Orphans are reaped by init; allow it a moment, measured from the return above.
    for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(::kill(pid, 0), 0) << "process " << pid << " still runs";
  }
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace halvorix::agent
