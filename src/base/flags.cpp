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

char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  char saw = '^';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && Lower(s[i]) >= 'a' && Lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// A 64-bit integer the way Go's flag package reads one: an optional sign, then decimal, or
// 0x/0o/0b/0 prefixed hexadecimal, octal, binary and octal, with _ between digits.
Result<std::int64_t> ParseInt(const std::string& text) {
  const Error syntax = Error::New("parse error");
  const Error range = Error::New("value out of range");
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail(syntax);
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return Fail(syntax);
    }
    if (digit >= base) return Fail(syntax);
    if (value > (limit - digit) / base) return Fail(range);
    value = value * base + digit;
  }
  if (underscores && !UnderscoresOk(text)) return Fail(syntax);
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
  if (name_.empty()) {
    out << "Usage:\n";
  } else {
    out << "Usage of " << name_ << ":\n";
  }
  PrintDefaults(out);
}

void FlagSet::PrintDefaults(std::ostream& out) const {
  for (const auto& [name, flag] : flags_) {
    // A name in back quotes in the help text names the value: "write to `file`" shows
    // "-o file" and the help without the quotes.
    std::string usage = flag.usage;
    std::string value_name = flag.type_name;
    if (auto open = usage.find('`'); open != std::string::npos) {
      if (auto close = usage.find('`', open + 1); close != std::string::npos) {
        value_name = usage.substr(open + 1, close - open - 1);
        usage.erase(close, 1);
        usage.erase(open, 1);
      }
    }
    std::string line = "  -" + name;
    if (!value_name.empty()) line += " " + value_name;
    // A one-letter switch fits on its line; anything longer puts the help below it.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (std::size_t pos = 0; (pos = usage.find('\n', pos)) != std::string::npos; pos += 6) {
      usage.replace(pos, 1, "\n    \t");
    }
    line += usage;
    if (!flag.default_shown.empty()) line += " (default " + flag.default_shown + ")";
    out << line << "\n";
  }
}

}  // namespace halvorix
