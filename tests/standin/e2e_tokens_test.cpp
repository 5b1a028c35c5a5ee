// Tokens never show: every scenario that handles a token, one after the other, with everything
// the agent printed, logged and left in its folder searched for the tokens and their marker.
// (Every other end-to-end test searches its own outputs the same way when it ends.)
#include <signal.h>

#include <filesystem>
#include <thread>

#include "build_config.h"
#include "e2e.h"

namespace halvorix::e2e {
namespace {

class TokensTest : public E2ETest {
 protected:
  std::vector<std::string> Enrol(std::vector<std::string> more) {
    std::vector<std::string> args{"enrol", "-force", "-server", Service().URL(), "-config-dir", Cfg()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

// The search itself: it finds a token, a token without its prefix and the marker alone, and masks
// them before anything can print them.
TEST_F(TokensTest, TheSearchFindsAndMasksTokens) {
  const std::string token = Service().IssueEnrolmentToken();
  const std::string withoutPrefix = token.substr(5);
  for (const std::string& text : {"x " + token + " y", withoutPrefix, std::string("...") + kMarker + "..."}) {
    leaks_.clear();
    const std::string masked = Screen("sample", text);
    EXPECT_EQ(leaks_.size(), 1u);
    EXPECT_EQ(masked.find(kMarker), std::string::npos);
  }
  leaks_.clear();
  Screen("clean", "Enrolled vm in \"Demo Office\" (device dev-1).");
  EXPECT_TRUE(leaks_.empty());
}

TEST_F(TokensTest, NoTokenInAnyOutputLogOrFile) {
  const std::string prefix = build::kEnrolTokenPrefix;
  // Enrolment through every source, accepted and refused.
  Run(Enrol({"-token", Service().IssueEnrolmentToken()}));
  Run(Enrol({"-token-file", TokenFile()}));
  Run(Enrol({}), Launch{.env = {"HALVORIX_ENROL_TOKEN=" + Service().IssueEnrolmentToken()}});
  Run(Enrol({}), Launch{.input = Service().IssueEnrolmentToken() + "\n"});
  // Pasted in quotes or after other text, at the prompt.
  Run(Enrol({}), Launch{.input = "'" + Service().IssueEnrolmentToken() + "'\n"});
  Run(Enrol({}), Launch{.input = "token: " + Service().IssueEnrolmentToken() + "\n"});
  Run(Enrol({}), Launch{.input = "'Your token: " + Service().IssueEnrolmentToken() + "'\n"});
  Run(Enrol({"-token", prefix + kMarker + "unknown"}));
  Run(Enrol({"-token", std::string(kMarker) + "noprefix"}));
  Run(Enrol({"-token", prefix + kMarker + "with\rreturn"}));
  WriteAll(Path("tokenbad.txt"), std::string(kMarker) + " is no token\n" + prefix + kMarker + std::string("\0x\n", 3));
  Run(Enrol({"-token-file", Path("tokenbad.txt")}));
  Run(Enrol({}), Launch{.input = Path("tokenbad.txt") + "\n"});
  Service().Queue({.path = "/api/v1/agents/enrol", .status = 403, .body = standin::ErrorBody("forbidden", "No.")});
  Run(Enrol({"-token-file", TokenFile()}));
  Service().Queue({.path = "/api/v1/agents/report", .status = 401});
  Run(Enrol({"-token-file", TokenFile()}));

  // One-off commands with a stored device token.
  Run(Enrol({"-token-file", TokenFile()}));
  Run({"send", "-summary", "-config-dir", Cfg()});
  Run({"status", "-config-dir", Cfg()});
  Service().Queue({.path = "/api/v1/agents/report", .status = 401});
  Run({"send", "-config-dir", Cfg()});
  Run({"collect", "-summary"});

  // The service, with a log file, and a staged enrolment that is refused.
  const bool haveRun = !Run({"run", "-h"}).err.starts_with("unknown command");
  if (haveRun) {
    const auto pass = [this](std::vector<std::string> extra) {
      std::vector<std::string> args{"run", "-config-dir", Cfg(), "-log-file", Path("agent.log")};
      args.insert(args.end(), extra.begin(), extra.end());
      const auto passes = [this] {
        const std::string log = ReadAll(Path("agent.log"));
        std::size_t n = 0;
        for (std::size_t at = log.find("next attempt in"); at != std::string::npos; at = log.find("next attempt in", at + 1)) ++n;
        return n;
      };
      const std::size_t before = passes();
      auto process = Start(args);
      for (int i = 0; i < 900 && passes() == before; ++i) std::this_thread::sleep_for(100ms);
      process->Signal(SIGTERM);
      Done(*process, 60s);
    };
    pass({});
    Run({"forget", "-config-dir", Cfg()});
    WriteAll(Cfg() + "/enrol.ini", "[enrol]\nserver=" + Service().URL() + "\ntoken=" + prefix + kMarker + "refused\n");
    pass({});
    EXPECT_TRUE(halvorix::testing::Exists(Cfg() + "/enrol.ini.failed"));
    WriteAll(Cfg() + "/enrol.ini", "[enrol]\nserver=" + Service().URL() + "\ntoken=" + Service().IssueEnrolmentToken() + "\n");
    pass({});
    EXPECT_TRUE(halvorix::testing::Exists(Cfg() + "/agent.json"));
  }
  Run({"forget", "-config-dir", Cfg()});

  // The search can find what it looks for: the stored token carried the marker.
  Run(Enrol({"-no-report", "-token-file", TokenFile()}));
  EXPECT_NE(ReadAll(Cfg() + "/device.token").find(kMarker), std::string::npos);
  ScreenFolder(Cfg(), {"device.token", "enrol.ini"});
  Screen("the log file", ReadAll(Path("agent.log")));
  EXPECT_TRUE(leaks_.empty());
  if (!haveRun) GTEST_SKIP() << "the service's part waits for the run command";
}

}  // namespace
}  // namespace halvorix::e2e
