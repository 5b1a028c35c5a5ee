#include "collect/darwin_parse.h"

#include <charconv>
#include <string>
#include <chrono>
#include <cstdint>
#include <limits>

#include "base/json.h"
#include "base/decimal.h"
#include "base/strings.h"

namespace halvorix::collect {

namespace {

// The four patterns the parsers look for are fixed texts with one run of digits (or digits and
// dots) to capture. They are matched by these linear scanners rather than std::regex: the
// standard library's matcher recurses once per matched character and overflows a thread's stack
// on a few thousand digits or blanks, which a broken tool can print.

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first match of literal, then a run of at least one character accepted by `take`: the run
// (greedy), or nullopt when no occurrence of literal is followed by such a run.
template <typename Pred>
std::optional<std::string_view> findRunAfter(std::string_view text, std::string_view literal, Pred take,
                                             std::size_t max_run = std::string_view::npos) {
  for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + 1)) {
    const std::size_t start = at + literal.size();
    std::size_t end = start;
    while (end < text.size() && end - start < max_run && take(text[end])) ++end;
    if (end > start) return text.substr(start, end - start);
  }
  return std::nullopt;
}

// "sec\s*=\s*(\d+)"
std::optional<std::string_view> matchBootSeconds(std::string_view text) {
  for (std::size_t at = text.find("sec"); at != std::string_view::npos; at = text.find("sec", at + 1)) {
    std::size_t i = at + 3;
    while (i < text.size() && isSpace(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') continue;
    ++i;
    while (i < text.size() && isSpace(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    if (i > start) return text.substr(start, i - start);
  }
  return std::nullopt;
}

// "screenLock delay is (\d+) seconds"
std::optional<std::string_view> matchScreenLockDelay(std::string_view text) {
  constexpr std::string_view lead = "screenLock delay is ";
  constexpr std::string_view tail = " seconds";
  for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    std::size_t end = start;
    while (end < text.size() && isDigit(text[end])) ++end;
    if (end > start && text.substr(end).starts_with(tail)) return text.substr(start, end - start);
  }
  return std::nullopt;
}

std::optional<std::int64_t> toInt64(std::string_view digits) {
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 10);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

SwVers parseSwVers(std::string_view text) {
  SwVers v;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = TrimSpace(line.substr(0, colon));
    const std::string value(TrimSpace(line.substr(colon + 1)));
    if (key == "ProductName") {
      v.name = value;
    } else if (key == "ProductVersion") {
      v.version = value;
    } else if (key == "BuildVersion") {
      v.build = value;
    }
  }
  return v;
}

std::optional<Hardware> parseHardware(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto list = doc->find("SPHardwareDataType");
  if (list == doc->end() || !list->is_array() || list->empty()) return std::nullopt;
  // The whole list must have the expected shape, as a strict decoder would demand.
  for (const JsonDoc& item : *list) {
    if (!item.is_object()) return std::nullopt;
    for (const char* key : {"machine_name", "machine_model", "serial_number"}) {
      auto field = item.find(key);
      if (field != item.end() && !field->is_string() && !field->is_null()) return std::nullopt;
    }
  }
  const JsonDoc& first = list->front();
  auto text_of = [&](const char* key) {
    auto field = first.find(key);
    return field != first.end() && field->is_string() ? field->get<std::string>() : std::string();
  };
  const std::string name = text_of("machine_name");
  const std::string model = text_of("machine_model");
  Hardware hw;
  if (!name.empty() && !model.empty()) {
    hw.model = name + " (" + model + ")";
  } else if (name.empty()) {
    hw.model = model;
  } else {
    hw.model = name;
  }
  hw.serial = text_of("serial_number");
  return hw;
}

std::optional<halvorix::Time> parseBootTime(std::string_view text) {
  auto digits = matchBootSeconds(text);
  if (!digits) return std::nullopt;
  auto seconds = toInt64(*digits);
  // Beyond what a nanosecond instant can hold is garbage, not a boot time.
  constexpr std::int64_t max_seconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (!seconds || *seconds <= 0 || *seconds > max_seconds) return std::nullopt;
  return halvorix::Time(std::chrono::seconds(*seconds));
}

report::Volume parseFileVault(std::string_view text) {
  report::Volume v;
  v.Mount = "/";
  v.System = true;
  const std::string lower = ToLower(text);
  if (Contains(lower, "encryption in progress")) {
    v.Encrypted = false;
    v.Status = "encrypting";
  } else if (Contains(lower, "decryption in progress")) {
    v.Encrypted = false;
    v.Status = "decrypting";
  } else if (Contains(lower, "filevault is on")) {
    v.Encrypted = true;
    v.Status = "on";
  } else if (Contains(lower, "filevault is off")) {
    v.Encrypted = false;
    v.Status = "off";
  } else {
    v.Status = "unknown";
  }
  // "Percent completed = ([\d.]+)", on the text as printed.
  auto number = findRunAfter(text, "Percent completed = ", [](char c) { return isDigit(c) || c == '.'; });
  if (number) {
    const DecimalParse percent = ParseDecimal(*number);
    // A value too large for a whole number is not a percentage anyone printed.
    if (percent.ec == std::errc() && percent.used == number->size() && percent.value < 9.2e18) {
      v.Percent = static_cast<std::int64_t>(percent.value);
    }
  }
  return v;
}

FirewallState parseFirewallState(std::string_view text) {
  FirewallState s;
  // "State = (\d)"
  if (auto digit = findRunAfter(text, "State = ", isDigit, 1)) {
    switch ((*digit)[0]) {
      case '0':
        s.enabled = false;
        s.block_all = false;
        return s;
      case '1':
        s.enabled = true;
        s.block_all = false;
        return s;
      case '2':
        s.enabled = true;
        s.block_all = true;
        return s;
      default:
        break;
    }
  }
  const std::string lower = ToLower(text);
  if (Contains(lower, "is enabled") || Contains(lower, "is blocking all")) {
    s.enabled = true;
  } else if (Contains(lower, "is disabled")) {
    s.enabled = false;
  }
  return s;
}

std::optional<bool> parseOnOff(std::string_view text) {
  const std::string lower = ToLower(text);
  const std::string_view trimmed = TrimSpace(lower);
  // "disabled" first: it contains "enabled".
  if (Contains(lower, "disabled") || Contains(lower, " is off") || trimmed.ends_with(" off")) return false;
  if (Contains(lower, "enabled") || Contains(lower, " is on") || trimmed.ends_with(" on")) return true;
  return std::nullopt;
}

namespace {

// Whether a "Configuration:" line follows the status line: the list of single protections that
// csrutil prints for a custom configuration.
bool listsConfiguration(std::string_view trimmed) {
  std::size_t at = trimmed.find('\n');
  while (at != std::string_view::npos) {
    const std::size_t next = trimmed.find('\n', at + 1);
    const std::string_view line = trimmed.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    if (TrimSpace(line) == "Configuration:") return true;
    at = next;
  }
  return false;
}

}  // namespace

std::optional<bool> parseCsrutil(std::string_view text) {
  const std::string_view trimmed = TrimSpace(text);
  if (!parseOnOff(trimmed.substr(0, trimmed.find('\n'))) && !listsConfiguration(trimmed)) return std::nullopt;
  return parseOnOff(text);
}

std::optional<std::vector<std::string>> parseAdminGroup(std::string_view text) {
  constexpr std::string_view marker = "GroupMembership:";
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<std::string> members;
  for (std::string& word : Fields(text.substr(at + marker.size()))) {
    if (word != "root") members.push_back(std::move(word));
  }
  return members;
}

std::optional<report::ScreenLock> parseScreenLock(std::string_view text) {
  report::ScreenLock lock;
  lock.Source = "sysadminctl";
  if (auto digits = matchScreenLockDelay(text)) {
    lock.Enabled = true;
    // A delay too long to count is still a lock that is on; only its length is unknown.
    if (auto seconds = toInt64(*digits)) lock.TimeoutSeconds = *seconds;
    return lock;
  }
  if (Contains(text, "screenLock delay is immediate")) {
    lock.Enabled = true;
    lock.TimeoutSeconds = 0;
    return lock;
  }
  if (Contains(text, "screenLock is off")) {
    lock.Enabled = false;
    return lock;
  }
  return std::nullopt;
}

namespace {

// The rest of the line that starts at from, without its line feed.
std::string_view restOfLine(std::string_view text, std::size_t from) {
  text = text.substr(from);
  return text.substr(0, text.find('\n'));
}

bool isNumericZone(std::string_view zone) {
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  for (char c : zone.substr(1)) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// "2026-09-18 22:36:12 +0000" (the zone also as +00:00, Z, UTC or GMT), or an RFC 3339 text.
// A time without its zone could be any of 26 hours, so it is none.
std::optional<halvorix::Time> parseInstallTime(std::string_view text) {
  const std::vector<std::string> words = Fields(text);
  if (words.empty()) return std::nullopt;
  if (auto whole = ParseRFC3339(words[0])) return whole->time;
  if (words.size() < 3) return std::nullopt;
  std::string zone = words[2];
  if (zone == "Z" || zone == "UTC" || zone == "GMT") {
    zone = "Z";
  } else if (isNumericZone(zone)) {
    zone.insert(3, ":");
  }
  // Whatever else the words hold, the joined text must be one valid RFC 3339 time.
  auto joined = ParseRFC3339(words[0] + "T" + words[1] + zone);
  if (!joined) return std::nullopt;
  return joined->time;
}

std::optional<XProtectVersion> parseXProtectJson(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto version = doc->find("xprotect_bundle_version");
  if (version == doc->end()) return std::nullopt;
  XProtectVersion v;
  if (version->is_string()) {
    v.version = std::string(TrimSpace(version->get_ref<const std::string&>()));
  } else if (version->is_number_integer()) {
    v.version = version->dump();
  }
  if (v.version.empty()) return std::nullopt;
  auto date = doc->find("xprotect_bundle_install_date");
  if (date != doc->end() && date->is_string()) v.installed = parseInstallTime(date->get_ref<const std::string&>());
  return v;
}

}  // namespace

std::optional<XProtectVersion> parseXProtectVersion(std::string_view text) {
  if (TrimSpace(text).starts_with('{')) return parseXProtectJson(text);
  constexpr std::string_view version_label = "Version:";
  constexpr std::string_view installed_label = "Installed:";
  const std::size_t at = text.find(version_label);
  if (at == std::string_view::npos) return std::nullopt;
  // The version runs to the end of its line, or to the install date on the same line.
  std::string_view value = restOfLine(text, at + version_label.size());
  value = value.substr(0, value.find(installed_label));
  XProtectVersion v;
  v.version = std::string(TrimSpace(value));
  if (v.version.empty()) return std::nullopt;
  if (const std::size_t date = text.find(installed_label); date != std::string_view::npos) {
    v.installed = parseInstallTime(restOfLine(text, date + installed_label.size()));
  }
  return v;
}

std::string parseConsoleUser(std::string_view text) {
  const std::string_view user = TrimSpace(text);
  if (user == "root" || user == "_mbsetupuser") return {};
  // stat prints the owner's name on one line, and no account name holds a line break. Several
  // lines are something else (a failure text on standard output, say); passed on, they would
  // put a line break into the report and the summary, so they count as no user.
  if (user.find_first_of("\r\n") != std::string_view::npos) return {};
  return std::string(user);
}

}  // namespace halvorix::collect
