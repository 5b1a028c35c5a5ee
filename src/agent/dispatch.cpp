#include <fmt/format.h>

#include "agent/commands.h"
#include "agent/scanner_cmds.h"
#include "base/quote.h"
#include "build_config.h"

namespace halvorix::agent {

std::string versionString() {
  return fmt::format("halvorix-agent {} ({}/{})\n", build::kAgentVersion, build::kOS, build::kArch);
}

std::string usageText() {
  return fmt::format(
      "Usage:\n"
      "  halvorix-agent enrol [-token-file file] [-server {}]\n"
      "        Join this machine to a Halvorix workspace with an enrolment token\n"
      "        (Admin > Device agents), then send the first report. Without\n"
      "        -token-file it asks for the token file: drag it into the window.\n"
      "  halvorix-agent send [-summary]\n"
      "        Read this machine's security posture and send it to Halvorix now.\n"
      "  halvorix-agent service install | uninstall | start | stop | status\n"
      "        Run the agent in the background: a LaunchDaemon on macOS, a Windows\n"
      "        service. Install it as administrator.\n"
      "  halvorix-agent run [-log-file file]\n"
      "        Send a report every few hours until stopped (what the service runs).\n"
      "  halvorix-agent status\n"
      "        Show this machine's enrolment and when it last reported.\n"
      "  halvorix-agent forget\n"
      "        Remove this machine's enrolment and device token from this machine.\n"
      "  halvorix-agent scanner enable | disable | status | run | test\n"
      "        Make this machine the network scanner that finds devices on your\n"
      "        subnets and shows which computers lack the agent (administrator only;\n"
      "        the subnets are chosen in Halvorix).\n"
      "  halvorix-agent collect [-o file] [-compact] [-summary]\n"
      "        Read this machine's security posture and print it as JSON. Sends nothing.\n"
      "  halvorix-agent version\n"
      "        Print the version.\n"
      "\n"
      "The agent only reads: it never changes a setting or runs a command it was sent.\n"
      "Run it as an administrator (sudo on macOS) to read every setting and to keep\n"
      "the enrolment where only administrators can read it.\n",
      build::kDefaultServer);
}

namespace {

using Handler = int (*)(const Args&, std::ostream&, std::ostream&, const Env&);

struct Command {
  const char* word;
  Handler handler;
};

// Command words and their handlers; help and version words are answered before this table.
constexpr Command kCommands[] = {
    {"collect", runCollect},
    {"send", runSend},
    {"status", runStatus},
    {"forget", runForget},
    {"enrol", runEnrol},
    {"enroll", runEnrol},
    {"run", runLoop},
    {"service", runService},
    {"stage-enrol", runStageEnrol},
    {"scanner", runScanner},
};

}  // namespace

int run(const Args& args, std::ostream& out, std::ostream& err) { return run(args, out, err, systemEnv()); }

int run(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  if (args.empty()) {
    err << usageText();
    return kExitUsage;
  }
  const std::string& word = args[0];
  if (word == "help" || word == "-h" || word == "-help" || word == "--help") {
    out << usageText();
    out.flush();
    return kExitOK;
  }
  if (word == "version" || word == "-version" || word == "--version") {
    out << versionString();
    out.flush();
    return kExitOK;
  }
  for (const Command& command : kCommands) {
    if (word == command.word) return command.handler(Args(args.begin() + 1, args.end()), out, err, env);
  }
  err << fmt::format("unknown command {}\n\n{}", Quote(word), usageText());
  return kExitUsage;
}

}  // namespace halvorix::agent
