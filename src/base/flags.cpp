#include "base/flags.h"

#include <algorithm>
#include <limits>

#include "base/quote.h"
#include "base/times.h"

namespace halvorix {

namespace {

Result<bool> ParseBool(const std::string& text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False")
    return false;
  return Fail(Error::New("parse error"));
}

Result<std::int64_t> ParseInt(const std::string& text) {
  if (text.empty()) return Fail(Error::New("parse error"));
  std::size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return Fail(Error::New("parse error"));
  std::uint64_t value = 0;
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
               : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return Fail(Error::New("parse error"));
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > limit) return Fail(Error::New("value out of range"));
  }
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

}  // namespace

void FlagSet::Add(const std::string& name, Flag flag) { flags_[name] = std::move(flag); }

void FlagSet::String(std::string* target, const std::string& name, const std::string& usage) {
  Add(name, Flag{usage, "string", target->empty() ? "" : Quote(*target), false, [target](const std::string& v) {
                   *target = v;
                   return Result<void>{};
                 }});
}

void FlagSet::Bool(bool* target, const std::string& name, const std::string& usage) {
  Add(name, Flag{usage, "", *target ? "true" : "", true, [target](const std::string& v) -> Result<void> {
                   auto parsed = ParseBool(v);
                   if (!parsed) return Fail(parsed.error());
                   *target = *parsed;
                   return {};
                 }});
}

void FlagSet::Int(std::int64_t* target, const std::string& name, const std::string& usage) {
  Add(name, Flag{usage, "int", *target == 0 ? "" : std::to_string(*target), false,
                 [target](const std::string& v) -> Result<void> {
                   auto parsed = ParseInt(v);
                   if (!parsed) return Fail(parsed.error());
                   *target = *parsed;
                   return {};
                 }});
}

void FlagSet::Duration(std::chrono::nanoseconds* target, const std::string& name, const std::string& usage) {
  Add(name, Flag{usage, "duration", target->count() == 0 ? "" : FormatDuration(*target), false,
                 [target](const std::string& v) -> Result<void> {
                   auto parsed = ParseDuration(v);
                   if (!parsed) return Fail(Error::New("parse error"));
                   *target = *parsed;
                   return {};
                 }});
}

void FlagSet::List(std::vector<std::string>* target, const std::string& name, const std::string& usage) {
  Add(name, Flag{usage, "value", "", false, [target](const std::string& v) {
                   target->push_back(v);
                   return Result<void>{};
                 }});
}

bool FlagSet::Given(const std::string& name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

FlagParse FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  auto fail = [&](const std::string& message) {
    err << message << "\n";
    PrintUsage(err);
    return FlagParse::kError;
  };
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return FlagParse::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    Flag& flag = it->second;
    if (flag.is_bool) {
      if (!has_value) value = "true";
      if (auto r = flag.set(value); !r) {
        return fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + r.error().Text());
      }
    } else {
      if (!has_value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      if (auto r = flag.set(value); !r) {
        return fail("invalid value " + Quote(value) + " for flag -" + name + ": " + r.error().Text());
      }
    }
    given_.push_back(name);
  }
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return FlagParse::kOk;
}

void FlagSet::PrintUsage(std::ostream& out) const {
  out << "Usage of " << name_ << ":\n";
  PrintDefaults(out);
}

void FlagSet::PrintDefaults(std::ostream& out) const {
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    if (!flag.type_name.empty()) line += " " + flag.type_name;
    // A one-letter switch fits on its line; anything longer puts the help below it.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = flag.usage;
    for (std::size_t pos = 0; (pos = usage.find('\n', pos)) != std::string::npos; pos += 6) {
      usage.replace(pos, 1, "\n    \t");
    }
    line += usage;
    if (!flag.default_shown.empty()) line += " (default " + flag.default_shown + ")";
    out << line << "\n";
  }
}

}  // namespace halvorix
