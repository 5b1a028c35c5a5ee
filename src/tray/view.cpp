/*
 * Turns a status record, a process probe and a given instant into the texts, links and level of a
 * menu. serviceRunning probes the record's pid and passes the answer to stillRunning; makeView
 * takes such a verdict as its running argument and fills a View, calling the time and error
 * helpers for its lines. Nothing is stored between calls, and the current time is an argument; the
 * time zone comes from the process, through localtime_r.
 */
#include "tray/view.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/strings.h"
#include "build_config.h"
#include "tray/web_address.h"

namespace halvorix::tray {

namespace {

constexpr auto kOverdueGrace = std::chrono::minutes(30);
constexpr std::size_t kDetailLimit = 70;

// A moment as the computer's clock on the wall shows it.
struct LocalTime {
  std::chrono::year_month_day date;
  int hour = 0;
  int minute = 0;
};

LocalTime toLocal(Time t) {
  // Floor rounds toward the past, so 23:59:59.999 stays on its own day and instants before 1970 do
  // not slip forward a second.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t clock = static_cast<std::time_t>(seconds);
  std::tm parts{};
  ::localtime_r(&clock, &parts);
  // tm counts years from 1900 and months from 0: December 2026 arrives as 126 and 11 and leaves as
  // 2026 and 12.
  return LocalTime{std::chrono::year_month_day{std::chrono::year{parts.tm_year + 1900},
                                               std::chrono::month{static_cast<unsigned>(parts.tm_mon + 1)},
                                               std::chrono::day{static_cast<unsigned>(parts.tm_mday)}},
                   parts.tm_hour, parts.tm_min};
}

std::string clockText(const LocalTime& t) { return fmt::format("{:02}:{:02}", t.hour, t.minute); }

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The request layer words a 401 answer "Halvorix refused (401 code): message" or "Halvorix
// answered HTTP 401"; any other "401" (a host name, a port) says nothing about the token.
bool tokenRefused(std::string_view lower) {
  // The space after 401 ends the number, so a longer one such as 4010 does not match.
  if (lower.find("halvorix refused (401 ") != std::string_view::npos) return true;
  constexpr std::string_view answered = "halvorix answered http 401";
  // A match followed by a digit is part of a longer number, as in HTTP 4010; the search then moves
  // on, since a later occurrence may still be a real 401.
  for (auto at = lower.find(answered); at != std::string_view::npos; at = lower.find(answered, at + 1)) {
    const auto after = at + answered.size();
    if (after == lower.size() || lower[after] < '0' || lower[after] > '9') return true;
  }
  return false;
}

std::string workspaceText(const status::Status& record) {
  return record.Workspace.empty() ? std::string("your Halvorix workspace") : EscapeControls(record.Workspace);
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kOK:
      return "ok";
    case Level::kAttention:
      return "attention";
    case Level::kStopped:
      return "stopped";
  }
  return "";
}

// An empty Last or Scanner still keeps its separator, so the fields stay in place.
std::string View::String() const {
  return fmt::format("{} {} | {} | {} | {}", static_cast<int>(Level), Header, Detail, Last, Scanner);
}

int SystemKill(pid_t pid, int signal) { return ::kill(pid, signal) == 0 ? 0 : errno; }

bool processExists(std::int64_t pid, const KillFn& kill) {
  // Anything else would reach kill as 0 or -1 (this process group, every process) once cut to
  // the width of pid_t.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing; the system only checks that the target exists and may be signalled.
  const int result = kill(static_cast<pid_t>(pid), 0);
  return result == 0 || result == EPERM;
}

bool serviceRunning(const std::optional<status::Status>& record, Time now, const KillFn& kill) {
  // Without a record the && stops before the probe, so kill is not called.
  const bool exists = record && processExists(record->PID, kill);
  return stillRunning(record, exists, now);
}

bool stillRunning(const std::optional<status::Status>& record, bool exists, Time now) {
  if (!record) return false;
  if (record->State == status::kStateStopped) return false;
  if (!exists) return false;
  // The bound is inclusive: an attempt due at 12:00 still counts at 12:30:00 and no longer a
  // nanosecond later. A record with no next attempt rests on the probe alone.
  return !record->NextAttemptAt || now <= *record->NextAttemptAt + kOverdueGrace;
}

View makeView(const std::optional<status::Status>& record, bool running, Time now) {
  View view;
  view.OpenURL = build::kDefaultServer;
  view.HelpURL = std::string(build::kWebsite) + "/download#what-it-reads";
  // The file may be one the user planted: only a web address may become a link.
  if (record && IsWebAddress(record->Server)) view.OpenURL = record->Server;

  // This test comes first, so a dead process outranks whatever state its record last held, and
  // below it record is known to hold a value. The early return also leaves out the scanner line.
  if (!running || !record || record->State == status::kStateStopped) {
    view.Level = Level::kStopped;
    view.Header = "Halvorix Agent is not running";
    view.Detail = "Ask your IT provider to check the Halvorix Agent service";
    view.Tooltip = "Halvorix Agent: not running";
    return view;
  }
  if (record->State == status::kStateNotEnrolled) {
    view.Level = Level::kAttention;
    view.Header = "Halvorix Agent: not enrolled yet";
    view.Detail = "Enrol it with a token from Admin > Device agents";
    view.Tooltip = "Halvorix Agent: not enrolled yet";
    view.HelpURL = std::string(build::kWebsite) + "/download#install";
  } else if (record->State == status::kStateError) {
    view.Level = Level::kAttention;
    view.Header = "Halvorix Agent: the last report did not go through";
    // friendlyError must see the raw text it matches on. Shortening comes last because escaping
    // lengthens text: one line break becomes two characters, and the limit applies to what is
    // shown.
    view.Detail = shorten(EscapeControls(friendlyError(record->LastError)), kDetailLimit);
    view.Last = lastReport(record->LastSentAt, now);
    view.Tooltip = view.Header;
    view.IsEnrolled = true;
  } else {
    view.Level = Level::kOK;
    view.Header = "Halvorix Agent is running";
    view.Detail = "Reporting to " + workspaceText(*record);
    view.Last = lastReport(record->LastSentAt, now);
    view.Tooltip = "Halvorix Agent: reporting to " + workspaceText(*record);
    view.IsEnrolled = true;
  }
  if (record->ScannerOn) view.Scanner = "Network scanner on: " + lastScan(record->LastScanAt, now);
  return view;
}

std::string lastReport(std::optional<Time> at, Time now) {
  if (!at) return "No report sent yet";
  const LocalTime when = toLocal(*at);
  const LocalTime today = toLocal(now);
  if (when.date == today.date) return "Last report: today at " + clockText(when);
  // Going through sys_days makes the subtraction cross months and years: 1 March 2028 gives 29
  // February, 1 January gives 31 December.
  const std::chrono::year_month_day yesterday{std::chrono::sys_days{today.date} - std::chrono::days{1}};
  if (when.date == yesterday) return "Last report: yesterday at " + clockText(when);
  return fmt::format("Last report: {} {} at {}", static_cast<unsigned>(when.date.day()),
                     kMonths[static_cast<unsigned>(when.date.month()) - 1], clockText(when));
}

std::string lastScan(std::optional<Time> at, Time now) {
  if (!at) return "no scan sent yet";
  constexpr std::string_view prefix = "Last report: ";
  std::string text = lastReport(at, now);
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

bool sameDay(Time a, Time b) { return toLocal(a).date == toLocal(b).date; }

// Matches on a lower-case copy, and the first hit wins, so a removal is reported even when the
// text also mentions a timeout. Unmatched text comes back as it was, unescaped; makeView escapes
// it.
std::string friendlyError(std::string_view text) {
  const std::string lower = ToLower(text);
  if (Contains(lower, "removed from the workspace") || tokenRefused(lower)) {
    return "This computer was removed from Halvorix. Enrol it again.";
  }
  if (Contains(lower, "could not reach") || Contains(lower, "no such host") || Contains(lower, "timeout")) {
    return "Could not reach Halvorix. It will try again.";
  }
  if (Contains(lower, "plan_required")) return "The workspace's plan does not include device agents.";
  if (text.empty()) return "It will try again.";
  return std::string(text);
}

std::string shorten(std::string_view text, std::size_t limit) {
  // Byte offsets where each character starts; a broken sequence counts as one character per
  // byte that cannot continue it, so a cut never splits a character.
  std::size_t characters = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size();) {
    // This is where character number limit starts: with 70, the offset after 69 characters, which
    // leaves one place for the ellipsis.
    if (limit > 0 && characters == limit - 1) cut = i;
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
    std::size_t next = i + 1;
    while (next < text.size() && next < i + length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    i = next;
    ++characters;
  }
  if (characters <= limit) return std::string(text);
  if (limit == 0) return "";
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace halvorix::tray
