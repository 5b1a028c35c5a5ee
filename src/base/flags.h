// Command-line flags: named flag sets with -name value, -name=value, --name, boolean switches,
// a repeatable flag, and a usage listing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace halvorix {

// The outcome of a parse that did not succeed.
enum class FlagParse { kOk, kHelp, kError };

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void String(std::string* target, const std::string& name, const std::string& usage);
  void Bool(bool* target, const std::string& name, const std::string& usage);
  void Int(std::int64_t* target, const std::string& name, const std::string& usage);
  void Duration(std::chrono::nanoseconds* target, const std::string& name, const std::string& usage);
  // A flag that may be given more than once; each value is appended.
  void List(std::vector<std::string>* target, const std::string& name, const std::string& usage);

  // Parses args (the words after the command). On a bad flag it writes the message and the
  // usage to err and returns kError; on -h or -help (unless defined) it writes the usage and
  // returns kHelp. Flags stop at the first non-flag argument or at "--".
  FlagParse Parse(const std::vector<std::string>& args, std::ostream& err);

  // What follows the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // Whether the flag was given on the command line.
  bool Given(const std::string& name) const;

  // "Usage of NAME:" (or "Usage:" for a set without a name) and the flag list.
  void PrintUsage(std::ostream& out) const;
  // The flag list alone, sorted by name, each with its help text and non-zero default. A word in
  // back quotes in a help text names the flag's value ("write to `file`" lists "-o file").
  void PrintDefaults(std::ostream& out) const;

 private:
  struct Flag {
    std::string usage;
    std::string type_name;      // "string", "int", "duration", "value"; empty for switches
    std::string default_shown;  // empty when the default is the zero value
    bool is_bool = false;
    std::function<Result<void>(const std::string&)> set;
  };
  void Add(const std::string& name, Flag flag);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> given_;
  std::vector<std::string> args_;
};

}  // namespace halvorix
