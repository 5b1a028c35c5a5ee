// The status view: what the menu-bar app shows, computed from the status record, a liveness
// probe of the agent process and the current time. No user interface here.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/times.h"
#include "status/status.h"

namespace halvorix::tray {

enum class Level : int {
  kOK = 0,         // the agent runs and its last report went through
  kAttention = 1,  // the agent runs but needs a person
  kStopped = 2,    // the agent is not running, or its state cannot be read
};
inline constexpr Level kLevels[] = {Level::kOK, Level::kAttention, Level::kStopped};

// "ok", "attention" or "stopped": the stem of the level's icon files.
std::string_view LevelName(Level level);

struct View {
  tray::Level Level = tray::Level::kStopped;
  std::string Header;
  std::string Detail;
  std::string Last;     // empty hides the menu line
  std::string Scanner;  // empty hides the menu line
  std::string Tooltip;
  std::string OpenURL;
  std::string HelpURL;
  bool IsEnrolled = false;

  // "%d %s | %s | %s | %s": level number, header, detail, last report and scanner line.
  std::string String() const;
};

// kill(2) as a seam: returns 0 when the signal could be sent, otherwise the errno value.
using KillFn = std::function<int(pid_t pid, int signal)>;
int SystemKill(pid_t pid, int signal);

// Whether the process pid exists: the null signal succeeds or is refused for lack of
// permission (a root process probed by a normal user). A pid that is not a positive process
// number of this system is never sent a signal.
bool processExists(std::int64_t pid, const KillFn& kill);

// Whether the agent is alive, probing the record's pid.
bool serviceRunning(const std::optional<status::Status>& record, Time now, const KillFn& kill);
// The liveness rule: a live process whose next attempt is at most 30 minutes overdue.
bool stillRunning(const std::optional<status::Status>& record, bool exists, Time now);

View makeView(const std::optional<status::Status>& record, bool running, Time now);

// The "Last report" line, in the computer's local time zone.
std::string lastReport(std::optional<Time> at, Time now);
// The scanner's time phrase: "today at 14:07", "yesterday at 09:30", "5 Mar at 14:07".
std::string lastScan(std::optional<Time> at, Time now);
// Whether both instants fall on the same local calendar date.
bool sameDay(Time a, Time b);

// The agent's error text as a sentence for a person.
std::string friendlyError(std::string_view text);
// At most limit code points; a longer text keeps limit - 1 of them and ends in "…".
std::string shorten(std::string_view text, std::size_t limit);

}  // namespace halvorix::tray
