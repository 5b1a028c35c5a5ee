#include "agent/commands.h"
#include "base/flags.h"

namespace halvorix::agent {

int runForget(const Args& args, std::ostream& out, std::ostream& err, const Env&) {
  FlagSet flags("forget");
  std::string folder;
  flags.String(&folder, "config-dir", "where the enrolment is kept");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  if (auto removed = store.Forget(); !removed) {
    err << removed.error().Text() << "\n";
    return kExitFailed;
  }
  out << "Removed this machine's enrolment and device token from " << store.Dir << ".\n"
      << "To stop Halvorix expecting reports from it, remove it under Admin > Device agents.\n";
  out.flush();
  return kExitOK;
}

}  // namespace halvorix::agent
