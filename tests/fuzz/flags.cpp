// Command-line words: NUL bytes split the input into words. The parser never throws, and what it
// accepts is reflected in the flags and the remaining arguments.
#include <sstream>

#include "base/flags.h"
#include "fuzz_check.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz::SplitAtNul(fuzz::AsText(data, size));

  std::string text;
  bool on = false;
  std::int64_t number = 0;
  std::chrono::nanoseconds wait{0};
  std::vector<std::string> list;
  FlagSet set("fuzz");
  set.String(&text, "config-dir", "use `folder`");
  set.Bool(&on, "force", "replace");
  set.Int(&number, "n", "how many");
  set.Duration(&wait, "timeout", "give up after `duration`");
  set.List(&list, "subnet", "scan `cidr`");

  std::ostringstream err;
  const FlagParse outcome = set.Parse(args, err);
  FUZZ_CHECK(fuzz::IsValidUtf8(err.str()) || !fuzz::IsValidUtf8(fuzz::AsText(data, size)));
  if (outcome == FlagParse::kOk) {
    FUZZ_CHECK(err.str().empty());
    FUZZ_CHECK(set.Args().size() <= args.size());
    // What is left over is the tail of the words.
    const std::size_t start = args.size() - set.Args().size();
    for (std::size_t i = 0; i < set.Args().size(); ++i) FUZZ_CHECK(set.Args()[i] == args[start + i]);
  } else {
    FUZZ_CHECK(!err.str().empty());
  }
  return 0;
}
