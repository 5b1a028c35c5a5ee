// FlagSet follows Go's flag package with ContinueOnError.
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "base/flags.h"

namespace halvorix {
namespace {

using namespace std::chrono_literals;

// The flags of a typical command, with their targets.
struct Command {
  std::string out;
  std::string server = "https://example.test";
  bool compact = false;
  bool x = false;
  bool verbose = true;
  std::int64_t count = 0;
  std::chrono::nanoseconds every = 4h;
  std::vector<std::string> subnets;
  FlagSet flags{"demo"};
  std::ostringstream err;

  Command() {
    flags.String(&out, "o", "write the report to `file`");
    flags.String(&server, "server", "service address");
    flags.Bool(&compact, "compact", "print on one line");
    flags.Bool(&x, "x", "one-letter switch");
    flags.Bool(&verbose, "verbose", "say more");
    flags.Int(&count, "n", "how many");
    flags.Duration(&every, "every", "report interval");
    flags.List(&subnets, "subnet", "a subnet to scan\n(repeatable)");
  }
  FlagParse Parse(std::vector<std::string> args) { return flags.Parse(args, err); }
};

TEST(FlagsTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool compact;
    bool x;
    std::int64_t count;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, "", false, false, 0, {}},
      {{"-o", "r.json"}, "r.json", false, false, 0, {}},
      {{"-o=r.json"}, "r.json", false, false, 0, {}},
      {{"--o", "r.json"}, "r.json", false, false, 0, {}},
      {{"--o=r=1"}, "r=1", false, false, 0, {}},
      {{"-o="}, "", false, false, 0, {}},
      {{"-o", "-x"}, "-x", false, false, 0, {}},  // a value may look like a flag
      {{"-compact"}, "", true, false, 0, {}},
      {{"--compact", "-x"}, "", true, true, 0, {}},
      {{"-compact=true", "-x=1"}, "", true, true, 0, {}},
      {{"-compact=false", "-x=0"}, "", false, false, 0, {}},
      {{"-compact=T", "-x=F"}, "", true, false, 0, {}},
      {{"-x", "false"}, "", false, true, 0, {"false"}},  // a switch never takes the next word
      {{"-n", "-12"}, "", false, false, -12, {}},
      {{"-n=+5"}, "", false, false, 5, {}},
      {{"-n", "0x1f"}, "", false, false, 31, {}},
      {{"-n", "1_000"}, "", false, false, 1000, {}},
      {{"-n", "9223372036854775807"}, "", false, false, 9223372036854775807, {}},
      {{"-x", "run", "-compact"}, "", false, true, 0, {"run", "-compact"}},
      {{"-x", "--", "-compact"}, "", false, true, 0, {"-compact"}},
      {{"--", "--"}, "", false, false, 0, {"--"}},
      {{"-", "-x"}, "", false, false, 0, {"-", "-x"}},
      {{"-o", "a", "-o", "b"}, "b", false, false, 0, {}},  // the last one wins
  };
  for (const Case& c : cases) {
    Command cmd;
    ASSERT_EQ(cmd.Parse(c.args), FlagParse::kOk) << cmd.err.str();
    EXPECT_EQ(cmd.out, c.out);
    EXPECT_EQ(cmd.compact, c.compact);
    EXPECT_EQ(cmd.x, c.x);
    EXPECT_EQ(cmd.count, c.count);
    EXPECT_EQ(cmd.flags.Args(), c.rest);
    EXPECT_EQ(cmd.err.str(), "");
  }
}

TEST(FlagsTest, DurationsListsAndGiven) {
  Command cmd;
  ASSERT_EQ(cmd.Parse({"-every", "90m", "-subnet", "10.0.0.0/24", "--subnet=192.168.1.0/24", "-verbose=false", "left"}),
            FlagParse::kOk);
  EXPECT_EQ(cmd.every, 90min);
  EXPECT_EQ(cmd.subnets, (std::vector<std::string>{"10.0.0.0/24", "192.168.1.0/24"}));
  EXPECT_FALSE(cmd.verbose);
  EXPECT_EQ(cmd.flags.Args(), std::vector<std::string>{"left"});
  EXPECT_TRUE(cmd.flags.Given("every"));
  EXPECT_TRUE(cmd.flags.Given("verbose"));
  EXPECT_FALSE(cmd.flags.Given("server"));
  EXPECT_EQ(cmd.server, "https://example.test");  // untouched default
}

TEST(FlagsTest, ErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-o"}, "flag needs an argument: -o"},
      {{"-x", "-every"}, "flag needs an argument: -every"},
      {{"-x=maybe"}, R"(invalid boolean value "maybe" for -x: parse error)"},
      {{"-x="}, R"(invalid boolean value "" for -x: parse error)"},
      {{"-n", "ten"}, R"(invalid value "ten" for flag -n: parse error)"},
      {{"-n", ""}, R"(invalid value "" for flag -n: parse error)"},
      {{"-n", "9223372036854775808"}, R"(invalid value "9223372036854775808" for flag -n: value out of range)"},
      {{"-n", "20000000000000000000"}, R"(invalid value "20000000000000000000" for flag -n: value out of range)"},
      {{"-n", "-9223372036854775809"}, R"(invalid value "-9223372036854775809" for flag -n: value out of range)"},
      {{"-every", "5"}, R"(invalid value "5" for flag -every: parse error)"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    Command cmd;
    EXPECT_EQ(cmd.Parse(c.args), FlagParse::kError) << c.message;
    std::ostringstream usage;
    cmd.flags.PrintUsage(usage);
    EXPECT_EQ(cmd.err.str(), std::string(c.message) + "\n" + usage.str());
  }
}

TEST(FlagsTest, HelpPrintsUsageUnlessDefined) {
  for (const char* word : {"-h", "-help", "--help", "--h", "-help=1"}) {
    Command cmd;
    EXPECT_EQ(cmd.Parse({"-x", word, "-compact"}), FlagParse::kHelp) << word;
    std::ostringstream usage;
    cmd.flags.PrintUsage(usage);
    EXPECT_EQ(cmd.err.str(), usage.str());
    EXPECT_TRUE(cmd.err.str().starts_with("Usage of demo:\n"));
  }
  // A command that defines -h itself gets its flag.
  bool human = false;
  FlagSet flags("status");
  flags.Bool(&human, "h", "human-readable sizes");
  std::ostringstream err;
  EXPECT_EQ(flags.Parse({"-h"}, err), FlagParse::kOk);
  EXPECT_TRUE(human);
  EXPECT_EQ(err.str(), "");
}

TEST(FlagsTest, UsageMatchesGo) {
  {
    std::string out;
    bool compact = false;
    FlagSet flags("collect");
    flags.String(&out, "o", "write the JSON report to this file instead of standard output");
    flags.Bool(&compact, "compact", "print the JSON on one line");
    std::ostringstream usage;
    flags.PrintUsage(usage);
    EXPECT_EQ(usage.str(),
              "Usage of collect:\n"
              "  -compact\n"
              "    \tprint the JSON on one line\n"
              "  -o string\n"
              "    \twrite the JSON report to this file instead of standard output\n");
  }
  Command cmd;
  std::ostringstream usage;
  cmd.flags.PrintDefaults(usage);
  EXPECT_EQ(usage.str(),
            "  -compact\n"
            "    \tprint on one line\n"
            "  -every duration\n"
            "    \treport interval (default 4h0m0s)\n"
            "  -n int\n"
            "    \thow many\n"
            "  -o file\n"
            "    \twrite the report to file\n"
            "  -server string\n"
            "    \tservice address (default \"https://example.test\")\n"
            "  -subnet value\n"
            "    \ta subnet to scan\n"
            "    \t(repeatable)\n"
            "  -verbose\n"
            "    \tsay more (default true)\n"
            "  -x\tone-letter switch\n");
}

}  // namespace
}  // namespace halvorix
