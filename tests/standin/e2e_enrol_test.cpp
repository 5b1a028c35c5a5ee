// enrol (and its spelling enroll) and every token source, through the real program.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "e2e.h"

namespace halvorix::e2e {
namespace {

// Compared with standard error as exact text, so a change to the program's wording must be made
// here too. It ends without a line feed, which is why the tests append error messages straight
// after it.
const std::string kPrompt =
    "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path: ";
// Expected in place of kPrompt when a token.txt in the working folder can be taken by pressing
// Enter. The two texts differ just in that hint.
const std::string kPromptWithDefault =
    "Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path (Enter for "
    "token.txt): ";

class EnrolTest : public E2ETest {
 protected:
  // enrol against the stand-in into Cfg(), with extra flags.
  Finished Enrol(std::vector<std::string> flags, Launch launch = {}) {
    std::vector<std::string> args{"enrol", "-server", Service().URL(), "-config-dir", Cfg()};
    args.insert(args.end(), flags.begin(), flags.end());
    return Run(args, std::move(launch));
  }
  std::string EnrolledLines(const std::string& device) const {
    return fmt::format("Enrolled {} in \"Demo Office\" (device {}).\nSettings are in {}.\n", HostName(), device, Cfg());
  }
  // Counts requests of every kind, so an unchanged count means no traffic at all, not merely no
  // enrolment.
  std::size_t Requests() const { return Service().Received().size(); }
};

TEST_F(EnrolTest, EnrolsAndSendsTheFirstReport) {
  for (const char* word : {"enrol", "enroll"}) {
    // Without this the second spelling would be refused, because the first one has already
    // enrolled the folder.
    std::filesystem::remove_all(Cfg());
    Finished f = Run({word, "-server", Service().URL(), "-token-file", TokenFile(), "-config-dir", Cfg()});
    EXPECT_EQ(f.exitCode, 0) << word << "\n" << f.err;
    EXPECT_EQ(f.err, "") << word;
    const std::string device = word == std::string("enrol") ? "dev-1" : "dev-2";
    EXPECT_EQ(f.out, EnrolledLines(device) + "First report sent.\n") << word;
  }
  // The first report is the very report whose description enrolled the machine.
  auto enrol = ParseJson(RequestsTo("/api/v1/agents/enrol").back().body).value_or(Json());
  const Json report = LastReport();
  // Stops the test here if no report can be read, since the next checks look inside it.
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(enrol["device"]["hostname"], report["device"]["hostname"]);
  EXPECT_EQ(enrol["device"]["agent_version"], build::kAgentVersion);
  // The report must go out under the device's own credential, and back() picks the one sent by the
  // second run.
  EXPECT_EQ(RequestsTo("/api/v1/agents/report").back().credential, "device dev-2");

  const Json stored = ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json());
  EXPECT_EQ(stored["server"], Service().URL());
  EXPECT_EQ(stored["device_id"], "dev-2");
  EXPECT_EQ(stored["workspace_id"], 42);
  EXPECT_EQ(stored["workspace_name"], "Demo Office");
  EXPECT_EQ(stored["report_path"], "/api/v1/agents/report");
  // 14400 seconds is four hours.
  EXPECT_EQ(stored["report_every_seconds"], 14400);
  EXPECT_TRUE(stored.contains("last_sent_at"));
  // Octal modes: 0700 lets the owner alone into the folder, and 0600 lets the owner alone read and
  // write the files.
  EXPECT_EQ(halvorix::testing::ModeOf(Cfg()), 0700);
  EXPECT_EQ(halvorix::testing::ModeOf(Cfg() + "/device.token"), 0600);
  EXPECT_EQ(halvorix::testing::ModeOf(Cfg() + "/agent.json"), 0600);
}

TEST_F(EnrolTest, NoReportForceAndTheStagedFile) {
  WriteAll(Cfg() + ".keep", "");
  std::filesystem::create_directories(Cfg());
  // A staged file with an empty server and CRLF line ends. The run below gets its server and token
  // from flags, yet must still remove this file.
  WriteAll(Cfg() + "/enrol.ini", "[enrol]\r\nserver=\r\ntoken=" + std::string(build::kEnrolTokenPrefix) + "x\r\n");
  Finished first = Enrol({"-token-file", TokenFile(), "-no-report"});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, EnrolledLines("dev-1"));
  EXPECT_TRUE(RequestsTo("/api/v1/agents/report").empty());
  EXPECT_FALSE(Exists(Cfg() + "/enrol.ini")) << "a staged enrolment is gone after enrolling";

  // Enrolled: refused before any token is asked for and before any traffic.
  const std::size_t before = Requests();
  // No token is given and the input is empty, so a run that got as far as asking would print the
  // prompt. The exact match on standard error below rules that out.
  Finished again = Enrol({}, Launch{.input = std::string("")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, fmt::format("This machine is already enrolled in \"Demo Office\" at {} (device dev-1).\n"
                                   "Use -force to enrol it again.\n",
                                   Service().URL()));
  EXPECT_EQ(Requests(), before);

  Finished forced = Enrol({"-force", "-no-report", "-token-file", TokenFile()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.out, EnrolledLines("dev-2"));
  EXPECT_EQ(ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json())["device_id"], "dev-2");

  // A damaged enrolment does not block enrolling; it is replaced.
  WriteAll(Cfg() + "/agent.json", "{");
  // No -force here. A lone "{" is not valid JSON, so the folder does not count as enrolled and the
  // run goes through as the third device.
  Finished overDamaged = Enrol({"-no-report", "-token-file", TokenFile()});
  EXPECT_EQ(overDamaged.exitCode, 0) << overDamaged.err;
  EXPECT_EQ(ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json())["device_id"], "dev-3");
}

// Mistakes in the flags or the address end with exit 2 before anything is sent. Having no folder
// to keep the enrolment in is a different failure, with exit 1.
TEST_F(EnrolTest, UsageAndAddressErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // exact, or the start when it ends with "..."
  };
  const std::vector<Case> cases = {
      {"unknown flag", {"enrol", "-bogus"}, "flag provided but not defined: -bogus\nUsage of enrol:\n..."},
      {"help", {"enrol", "-h"}, "Usage of enrol:\n..."},
      {"plain http elsewhere", {"enrol", "-server", "http://example.com", "-config-dir", Cfg()},
       "the Halvorix address must start with https://\n"},
      {"empty address", {"enrol", "-server", " ", "-config-dir", Cfg()},
       std::string("give the Halvorix address, e.g. ") + build::kDefaultServer + "\n"},
      {"query", {"enrol", "-server", "https://example.com/?a=1", "-config-dir", Cfg()},
       "the Halvorix address must be just https://host\n"},
  };
  for (const Case& c : cases) {
    // The empty input makes a run that wrongly reached the token prompt end there instead of
    // waiting for an answer.
    Finished f = Run(c.args, Launch{.input = std::string("")});
    EXPECT_EQ(f.exitCode, 2) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    // Dropping the three dots leaves the required start, so "Usage of enrol:\n..." checks up to
    // the line feed and leaves the flag list open.
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(f.err.starts_with(c.err.substr(0, c.err.size() - 3))) << c.name << "\n" << f.err;
    } else {
      EXPECT_EQ(f.err, c.err) << c.name;
    }
  }
  if (CanSwitchUser()) {
    // With neither a home nor -config-dir there is nothing to derive the folder from. The case
    // needs the right to switch user and is left out otherwise.
    Finished noFolder = Run({"enrol", "-server", Service().URL()}, Launch{.noHome = true, .cwd = "/", .uid = kNobody});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_EQ(noFolder.err, "could not work out where to keep the enrolment; pass -config-dir\n");
  }
  EXPECT_TRUE(Service().Received().empty());
}

// Token sources that give no usable token: exit 2, nothing sent.
TEST_F(EnrolTest, UnusableTokens) {
  const std::string prefix = build::kEnrolTokenPrefix;
  const std::string notAToken = fmt::format("that is not an enrolment token: it should start with {}\n", prefix);
  const std::string missing = Path("missing.txt");
  const std::string folder = Path("folder");
  std::filesystem::create_directories(folder);
  const std::string big = Path("big.txt");
  // One byte over the limit; TokenSources has the matching file of exactly 4096 bytes, which is
  // accepted.
  WriteAll(big, std::string(4097, '\n'));
  const std::string noToken = Path("notoken.txt");
  WriteAll(noToken, "Halvorix enrolment token\n\nhxx1_nothing\n");
  const std::string fifo = Path("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A program
  // that opened it like a plain file would hang, which the timedOut check below would catch.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> env;
    std::string input;
    std::string err;
  };
  // The expected texts never contain kMarker, so the exact comparison also shows that a rejected
  // token is not printed. For the same reason the last case speaks of "the file named in the
  // answer", while a typed path that does exist is repeated in the message.
  const std::vector<Case> cases = {
      {"token without the prefix", {"-token", std::string(kMarker) + "abc"}, {}, "", notAToken},
      {"variable without the prefix", {}, {std::string("HALVORIX_ENROL_TOKEN=") + kMarker}, "", notAToken},
      {"missing file", {"-token-file", missing}, {}, "",
       fmt::format("could not open {}: no such file or directory\n", missing)},
      {"folder", {"-token-file", folder}, {}, "", fmt::format("{} is not a file\n", folder)},
      {"FIFO", {"-token-file", fifo}, {}, "", fmt::format("{} is not a file\n", fifo)},
      {"4097 bytes", {"-token-file", big}, {}, "", fmt::format("{} is too big to be a token file\n", big)},
      {"no token in the file", {"-token-file", noToken}, {}, "",
       fmt::format("{} does not hold a Halvorix enrolment token (it starts with {})\n", noToken, prefix)},
      {"end of input at the prompt", {}, {}, "", kPrompt + "no enrolment token given\n"},
      {"empty answer without token.txt", {}, {}, "\n", kPrompt + "no enrolment token given\n"},
      {"typed path of a folder", {}, {}, folder + "\n", kPrompt + fmt::format("{} is not a file\n", folder)},
      {"token pasted after a label", {}, {}, "token: " + prefix + kMarker + "\n",
       kPrompt + "the answer is neither a token alone nor a usable token file: could not open the file named in the "
                 "answer: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    // The working folder must hold no token.txt here; otherwise the prompt would offer it and the
    // empty answer would accept it.
    Finished f = Enrol(c.flags, Launch{.env = c.env, .cwd = dir_.Path(), .input = c.input});
    EXPECT_FALSE(f.timedOut) << c.name;
    EXPECT_EQ(f.exitCode, 2) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    EXPECT_EQ(f.err, c.err) << c.name;
  }
  EXPECT_TRUE(Service().Received().empty());
}

// Tokens with a line break or a NUL are refused by every source, without showing them.
TEST_F(EnrolTest, TokensWithControlCharactersAreRefused) {
  const std::string prefix = build::kEnrolTokenPrefix;
  const std::string withNul = Path("nul.txt");
  // The length 4 is needed: built from the bare literal, the string would end at the leading NUL
  // and be empty.
  WriteAll(withNul, prefix + kMarker + std::string("\0ab\n", 4));
  const std::string withCR = Path("cr.txt");
  // The CR stands in the middle of the line. One that belongs to a CRLF line end is accepted, as
  // TokenSources shows.
  WriteAll(withCR, prefix + kMarker + "a\rb\n");
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> env;
    std::string input;
  };
  // NUL is tried just through a file and the prompt, because arguments and environment variables
  // are NUL-terminated and cannot carry one.
  const std::vector<Case> cases = {
      {"flag with CR", {"-token", prefix + kMarker + "a\rb"}, {}, ""},
      {"flag with LF", {"-token", prefix + kMarker + "a\nb"}, {}, ""},
      {"variable with CR", {}, {"HALVORIX_ENROL_TOKEN=" + prefix + kMarker + "a\rb"}, ""},
      {"file with NUL", {"-token-file", withNul}, {}, ""},
      {"file with CR inside", {"-token-file", withCR}, {}, ""},
      {"pasted with NUL", {}, {}, prefix + kMarker + std::string("a\0b\n", 4)},
  };
  for (const Case& c : cases) {
    Finished f = Enrol(c.flags, Launch{.env = c.env, .input = c.input});
    EXPECT_EQ(f.exitCode, 2) << c.name << "\n" << f.err;
    EXPECT_EQ(f.out, "") << c.name;
  }
  EXPECT_TRUE(RequestsTo("/api/v1/agents/enrol").empty());
}

// Every source that gives a usable token enrols.
TEST_F(EnrolTest, TokenSources) {
  const std::string spaced = Path("my token file.txt");
  // Despite its name this is the Downloads folder inside the home, which the "~/Downloads/t.txt"
  // answer must resolve to.
  const std::string home = Home() + "/Downloads";
  std::filesystem::create_directories(home);
  // The sources are functions so that tokens are issued and files written when a case's turn
  // comes. Two cases write the same spaced path with different tokens; done while the table is
  // built, the second write would replace the first case's token.
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(EnrolTest&)> flags;
    std::function<std::vector<std::string>(EnrolTest&)> env;
    std::function<std::string(EnrolTest&)> input;
    std::string prompt;
  };
  const auto none = [](EnrolTest&) { return std::vector<std::string>{}; };
  const auto nothing = [](EnrolTest&) { return std::string(); };
  // Returns the path so that writing the file can sit inside the expression that builds a flag or
  // an answer.
  const auto fileWith = [](const std::string& path, const std::string& text) {
    WriteAll(path, text);
    return path;
  };
  const std::vector<Case> cases = {
      {"flag", [](EnrolTest& t) { return std::vector<std::string>{"-token", " " + t.Service().IssueEnrolmentToken() + " "}; },
       none, nothing, ""},
      {"flag wins over file",
       [](EnrolTest& t) {
         // This file is never created, so the run can succeed only if -token is used without
         // needing -token-file.
         return std::vector<std::string>{"-token", t.Service().IssueEnrolmentToken(), "-token-file", t.Path("absent")};
       },
       none, nothing, ""},
      {"blank flag falls through to the file",
       [](EnrolTest& t) { return std::vector<std::string>{"-token", "  ", "-token-file", t.TokenFile()}; }, none, nothing,
       ""},
      {"variable", none,
       [](EnrolTest& t) { return std::vector<std::string>{"HALVORIX_ENROL_TOKEN=" + t.Service().IssueEnrolmentToken()}; },
       nothing, ""},
      {"file with BOM, CRLF and instructions",
       [&](EnrolTest& t) {
         // The token has to be found behind a byte order mark, a heading, a blank line and a
         // "token: x" line that must not be mistaken for it. Its own line ends in CRLF.
         return std::vector<std::string>{
             "-token-file", fileWith(t.Path("bom.txt"), "\xEF\xBB\xBFHalvorix enrolment token\r\n\r\ntoken: x\r\n" +
                                                            t.Service().IssueEnrolmentToken() + "\r\n")};
       },
       none, nothing, ""},
      {"file of exactly 4096 bytes",
       [&](EnrolTest& t) {
         std::string token = t.Service().IssueEnrolmentToken() + "\n";
         // Filler brings the file to the limit exactly: a token line of 40 bytes, for example,
         // gets 4056 '#' characters. The filler line has no line feed, and one byte more would be
         // refused.
         return std::vector<std::string>{"-token-file",
                                         fileWith(t.Path("full.txt"), token + std::string(4096 - token.size(), '#'))};
       },
       none, nothing, ""},
      {"pasted token", none, none, [](EnrolTest& t) { return t.Service().IssueEnrolmentToken() + "\n"; }, kPrompt},
      {"pasted token in quotes", none, none,
       [](EnrolTest& t) { return "'" + t.Service().IssueEnrolmentToken() + "'\n"; }, kPrompt},
      {"dragged path in quotes", none, none,
       [&](EnrolTest& t) { return "'" + fileWith(spaced, t.Service().IssueEnrolmentToken() + "\n") + "'\n"; }, kPrompt},
      {"dragged path with escaped blanks", none, none,
       [&](EnrolTest& t) {
         std::string path = fileWith(spaced, t.Service().IssueEnrolmentToken() + "\n");
         std::string escaped;
         for (char ch : path) escaped += ch == ' ' ? std::string("\\ ") : std::string(1, ch);
         return "  " + escaped + "  \n";
       },
       kPrompt},
      {"path under ~", none, none,
       [&](EnrolTest& t) {
         fileWith(home + "/t.txt", t.Service().IssueEnrolmentToken() + "\n");
         return std::string("~/Downloads/t.txt");  // the last line without a line feed
       },
       kPrompt},
  };
  int device = 0;
  for (const Case& c : cases) {
    std::filesystem::remove_all(Cfg());
    Launch launch{.env = c.env(*this)};
    // Input is set for every case, even when empty, so a source that failed to supply its token
    // would show up as an unexpected prompt in standard error.
    launch.input = c.input(*this);
    std::vector<std::string> flags = c.flags(*this);
    flags.push_back("-no-report");
    Finished f = Enrol(flags, launch);
    ++device;
    EXPECT_EQ(f.exitCode, 0) << c.name << "\n" << f.err;
    EXPECT_EQ(f.err, c.prompt) << c.name;
    EXPECT_EQ(f.out, EnrolledLines(fmt::format("dev-{}", device))) << c.name;
  }
}

// token.txt in the working folder is offered as the default, unless another user owns it.
TEST_F(EnrolTest, TokenTxtInTheWorkingFolder) {
  const std::string work = Path("work");
  std::filesystem::create_directories(work);
  WriteAll(work + "/token.txt", Service().IssueEnrolmentToken() + "\n");

  // A lone line feed is an empty answer, which takes the offered default.
  Finished enter = Enrol({"-no-report"}, Launch{.cwd = work, .input = std::string("\n")});
  EXPECT_EQ(enter.exitCode, 0) << enter.err;
  EXPECT_EQ(enter.err, kPromptWithDefault);

  // Otherwise the next run would be refused as already enrolled and never reach the prompt.
  std::filesystem::remove_all(Cfg());
  // End of input is not the same as pressing Enter: with no line at all the default is not taken.
  Finished endOfInput = Enrol({"-no-report"}, Launch{.cwd = work, .input = std::string("")});
  EXPECT_EQ(endOfInput.exitCode, 2);
  EXPECT_EQ(endOfInput.err, kPromptWithDefault + "no enrolment token given\n");

  // Planted by another user: not offered.
  if (!CanSwitchUser()) GTEST_SKIP() << "only root can give the file to another user";
  // The program still runs as the test's own user, so the file now belongs to somebody else. Cfg()
  // needs no clearing, because the run before this one did not enrol.
  ASSERT_EQ(::chown((work + "/token.txt").c_str(), kNobody, kNobody), 0);
  Finished planted = Enrol({"-no-report"}, Launch{.cwd = work, .input = std::string("\n")});
  EXPECT_EQ(planted.exitCode, 2);
  EXPECT_EQ(planted.err, kPrompt + "no enrolment token given\n");
  // The one request is from the first run; neither of the others sent an enrolment.
  EXPECT_EQ(RequestsTo("/api/v1/agents/enrol").size(), 1u);
}

TEST_F(EnrolTest, HugePromptLineEnds) {
  // 8 << 20 is 8,388,608 bytes with no line feed, so the answer ends only with the input.
  Finished f = Enrol({}, Launch{.input = std::string(8 << 20, 'a')});
  EXPECT_FALSE(f.timedOut);
  EXPECT_EQ(f.exitCode, 2);
  EXPECT_TRUE(f.err.starts_with(kPrompt)) << f.err.substr(0, 200);
  // 1u << 20 is 1,048,576 bytes, an eighth of the answer, so a message quoting all of it cannot
  // pass.
  EXPECT_LT(f.err.size(), 1u << 20) << "the answer is not echoed back whole";
  EXPECT_TRUE(Service().Received().empty());
}

// What the service says to an enrolment, and the exit codes it leads to.
TEST_F(EnrolTest, ServiceAnswers) {
  struct Case {
    const char* name;
    std::optional<standin::Answer> answer;  // nullopt: the stand-in's own answer
    std::string token;                      // empty: a fresh valid token
    std::string err;                        // after "Could not enrol: "; ends with "..." for a start
    int exit;
  };
  const std::string unknown = std::string(build::kEnrolTokenPrefix) + "unknown";
  // Exit 1 stands for a plain refusal (401, 403) or an unexpected 200. Exit 5 covers 429, the 5xx
  // answers and a 201 whose content cannot be used. In the last body the doubled braces are fmt's
  // escapes for single ones, and the remaining {} takes the device token prefix.
  const std::vector<Case> cases = {
      {"unknown token (401)", std::nullopt, unknown,
       "Halvorix refused (401 invalid_token): This enrolment token is not valid. Make a new one under Admin > Device "
       "agents.",
       1},
      {"403", standin::Answer{.status = 403, .body = standin::ErrorBody("forbidden", "No seats left.")}, "",
       "Halvorix refused (403 forbidden): No seats left.", 1},
      {"429", standin::Answer{.status = 429, .body = "", .retryAfter = "30"}, "", "Halvorix answered HTTP 429", 5},
      {"500", standin::Answer{.status = 500, .body = ""}, "", "Halvorix answered HTTP 500", 5},
      {"503", standin::Answer{.status = 503, .body = standin::ErrorBody("maintenance", "Back soon.")}, "",
       "Halvorix refused (503 maintenance): Back soon.", 5},
      {"200 instead of 201", standin::Answer{.status = 200, .body = "{}"}, "", "Halvorix answered HTTP 200", 1},
      {"answer without device token",
       standin::Answer{.status = 201, .body = R"({"device_id":"dev-9","device_token":"nope"})"}, "",
       "Halvorix's enrolment answer is missing the device token", 5},
      {"answer not JSON", standin::Answer{.status = 201, .body = "created"}, "",
       "Halvorix's answer was not the JSON expected: ...", 5},
      {"report path outside the API",
       standin::Answer{.status = 201,
                       .body = fmt::format(R"({{"device_id":"dev-9","device_token":"{}x","report_path":"/upload"}})",
                                           build::kDeviceTokenPrefix)},
       "", "unexpected report path \"/upload\" from Halvorix", 5},
  };
  for (const Case& c : cases) {
    if (c.answer) Service().Queue(*c.answer);
    // A freshly issued token makes sure the failure comes from the queued answer and not from the
    // token.
    const std::string token = c.token.empty() ? Service().IssueEnrolmentToken() : c.token;
    Finished f = Enrol({"-token", token});
    EXPECT_EQ(f.exitCode, c.exit) << c.name;
    EXPECT_EQ(f.out, "") << c.name;
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(f.err.starts_with("Could not enrol: " + c.err.substr(0, c.err.size() - 3))) << c.name << "\n" << f.err;
    } else {
      EXPECT_EQ(f.err, "Could not enrol: " + c.err + "\n") << c.name;
    }
    // A failed enrolment must leave no settings behind. That is also why this loop need not clear
    // Cfg() between cases.
    EXPECT_FALSE(Exists(Cfg() + "/agent.json")) << c.name;
  }

  // No answer at all.
  const std::string url = Service().URL();
  const std::string token = Service().IssueEnrolmentToken();
  Service().Stop();
  Finished unreachable = Run({"enrol", "-server", url, "-token", token, "-config-dir", Cfg()});
  EXPECT_EQ(unreachable.exitCode, 5);
  EXPECT_TRUE(unreachable.err.starts_with("Could not enrol: could not reach Halvorix at 127.0.0.1:")) << unreachable.err;
}

// The enrolment succeeds here and just the report fails, so the settings must survive. The exit
// code follows the report's answer: a 401 gives 4, where a 401 to the enrolment itself gives 1.
TEST_F(EnrolTest, FirstReportRefused) {
  struct Case {
    standin::Answer answer;
    std::string err;
    int exit;
  };
  const std::vector<Case> cases = {
      {{.path = "/api/v1/agents/report", .status = 401, .body = standin::ErrorBody("invalid_token", "Revoked.")},
       "Halvorix refused (401 invalid_token): Revoked.", 4},
      {{.path = "/api/v1/agents/report", .status = 422, .body = standin::ErrorBody("bad_report", "Too big.")},
       "Halvorix refused (422 bad_report): Too big.", 1},
      {{.path = "/api/v1/agents/report", .status = 503, .body = "", .retryAfter = "60"}, "Halvorix answered HTTP 503", 5},
  };
  int device = 0;
  for (const Case& c : cases) {
    // Needed because a refused report leaves the machine enrolled, which would block the next
    // case.
    std::filesystem::remove_all(Cfg());
    Service().Queue(c.answer);
    Finished f = Enrol({"-token-file", TokenFile()});
    EXPECT_EQ(f.exitCode, c.exit) << c.err;
    // The enrolment is announced as usual, but without the "First report sent." line.
    EXPECT_EQ(f.out, EnrolledLines(fmt::format("dev-{}", ++device)));
    EXPECT_EQ(f.err, "Enrolled, but the first report was not accepted: " + c.err + "\n");
    const Json stored = ParseJson(ReadAll(Cfg() + "/agent.json")).value_or(Json());
    EXPECT_EQ(stored["last_error"], c.err) << "the enrolment stays, with the error";
  }
}

// Ctrl-C during the enrolment ends it with exit 5.
TEST_F(EnrolTest, InterruptDuringEnrolment) {
  // The long delay keeps the request unanswered, so the signal arrives while the program is
  // waiting for the service.
  Service().Queue({.path = "/api/v1/agents/enrol", .status = 500, .delay = 10min});
  // Start hands back a running process that can be signalled; Run and Enrol return only a finished
  // one.
  auto process = Start({"enrol", "-server", Service().URL(), "-token-file", TokenFile(), "-config-dir", Cfg()});
  // The request has reached the stand-in when its queue is empty.
  for (int i = 0; i < 6000 && Service().QueueLength() > 0; ++i) std::this_thread::sleep_for(10ms);
  // The loop above waits at most 6000 times 10 ms, about a minute. Going on without the request
  // would signal the program at some earlier stage and test something else.
  ASSERT_EQ(Service().QueueLength(), 0u) << "the enrolment request never came";
  process->Signal(SIGINT);
  Finished f = Done(*process, 60s);
  EXPECT_FALSE(f.timedOut);
  EXPECT_EQ(f.exitCode, 5);
  EXPECT_TRUE(f.err.starts_with("Could not enrol: ")) << f.err;
  // Far below the ten-minute delay, so the program must have ended because of the signal and not
  // because an answer came.
  EXPECT_LT(f.lasted, 30s) << "measured from the signal";
}

}  // namespace
}  // namespace halvorix::e2e
