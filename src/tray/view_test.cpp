/*
 * Checks the view functions largely through tables of cases, usually under SCOPED_TRACE so that a
 * failure names its row. Liveness tests pass a fake kill that answers a chosen errno value, and
 * the current time is a fixed instant, so results do not depend on the machine's processes or
 * clock; RealKill is the exception and asks the running system. Tests that check printed times
 * hold a ZoneScope while they call the code, because the expected texts are local times. Records
 * start from one shared helper and differ in the fields under test.
 */
#include "tray/view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

#include "base/testing/time_at.h"
#include "base/testing/zone_scope.h"
#include "build_config.h"

namespace halvorix::tray {
namespace {

using testing::At;
using testing::ZoneScope;
using std::chrono::minutes;
using std::chrono::nanoseconds;

// The number of code points in UTF-8 text.
std::size_t codePoints(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// Fields not set here keep their defaults, so a test that needs a server, a workspace or times
// sets them itself. ServiceRunningTest expects the pid 4242 back.
status::Status record(const std::string& state) {
  status::Status s;
  s.State = state;
  s.Version = "0.6.0";
  s.PID = 4242;
  return s;
}

// ---- liveness ----

struct ProbeCase {
  const char* name;
  std::int64_t pid;
  int kill_result;             // what kill answers, if it is asked
  bool exists;
  std::optional<pid_t> asked;  // the pid kill must receive; none: kill must not be called
};

TEST(ProcessExistsTest, NullSignalAndItsAnswers) {
  // Rows whose pid must not be probed have kill answer 0, so a missing range check would show up
  // as true. Cut to 32 bits, 2^32 becomes 0, 2^32 - 1 becomes -1 and 2^32 + 4242 becomes 4242; the
  // first two address groups of processes, the last an unrelated process.
  const std::vector<ProbeCase> cases = {
      {"live and ours", 4242, 0, true, 4242},
      {"live and owned by root", 4242, EPERM, true, 4242},
      {"no such process", 4242, ESRCH, false, 4242},
      {"any other failure", 4242, EINVAL, false, 4242},
      {"zero is this process group", 0, 0, false, std::nullopt},
      {"negative", -1, 0, false, std::nullopt},
      {"very negative", std::numeric_limits<std::int64_t>::min(), 0, false, std::nullopt},
      {"largest pid_t", std::numeric_limits<pid_t>::max(), 0, true, std::numeric_limits<pid_t>::max()},
      {"one past pid_t", std::int64_t{std::numeric_limits<pid_t>::max()} + 1, 0, false, std::nullopt},
      {"cuts to 0", std::int64_t{1} << 32, 0, false, std::nullopt},
      {"cuts to -1", (std::int64_t{1} << 32) - 1, 0, false, std::nullopt},
      {"cuts to 4242", (std::int64_t{1} << 32) + 4242, 0, false, std::nullopt},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Records the arguments of each call, since a wrong pid or signal could still yield the
    // expected answer.
    std::vector<std::pair<pid_t, int>> calls;
    const KillFn kill = [&](pid_t pid, int signal) {
      calls.emplace_back(pid, signal);
      return c.kill_result;
    };
    EXPECT_EQ(processExists(c.pid, kill), c.exists);
    if (c.asked) {
      // ASSERT rather than EXPECT: reading calls[0] from an empty vector would be undefined.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].first, *c.asked);
      EXPECT_EQ(calls[0].second, 0);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(ProcessExistsTest, RealKill) {
  EXPECT_TRUE(processExists(::getpid(), SystemKill));
  // The init process belongs to root: a normal user gets EPERM, root gets success.
  EXPECT_TRUE(processExists(1, SystemKill));
}

struct LivenessCase {
  const char* name;
  std::optional<std::string> state;  // none: no record
  bool exists;
  // Negative means overdue. Nanoseconds let a row sit just past the 30-minute bound.
  std::optional<nanoseconds> next_from_now;  // next_attempt_at relative to now
  bool running;
};

TEST(StillRunningTest, Rules) {
  const Time now = At("2026-12-15T12:00:00Z");
  // Each row expecting false breaks one rule alone: the dead process still has an attempt ahead,
  // the stopped one is alive with none due. The rows at 30 minutes and one nanosecond more pin the
  // bound as inclusive.
  const std::vector<LivenessCase> cases = {
      {"no record", std::nullopt, true, std::nullopt, false},
      {"stopped though alive", "stopped", true, std::nullopt, false},
      {"ok and dead", "ok", false, minutes(10), false},
      {"ok, alive, no next attempt", "ok", true, std::nullopt, true},
      {"next attempt ahead", "ok", true, minutes(10), true},
      {"29 minutes overdue", "ok", true, -minutes(29), true},
      {"exactly 30 minutes overdue", "ok", true, -minutes(30), true},
      {"30 minutes and a nanosecond", "ok", true, -minutes(30) - nanoseconds(1), false},
      {"31 minutes overdue", "ok", true, -minutes(31), false},
      {"error state alive", "error", true, minutes(1), true},
      {"not enrolled alive", "not_enrolled", true, std::nullopt, true},
  };
  for (const LivenessCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<status::Status> r;
    if (c.state) {
      r = record(*c.state);
      if (c.next_from_now) r->NextAttemptAt = now + *c.next_from_now;
    }
    EXPECT_EQ(stillRunning(r, c.exists, now), c.running);
  }
}

TEST(ServiceRunningTest, ProbesTheRecordsPidOnly) {
  const Time now = At("2026-12-15T12:00:00Z");
  int calls = 0;
  pid_t asked = 0;
  const KillFn kill = [&](pid_t pid, int) {
    ++calls;
    asked = pid;
    // EPERM counts as existing, so in the calls that use this kill with a record the time rule
    // alone decides.
    return EPERM;
  };
  // Without a record there is no pid to probe; the count proves kill was not called.
  EXPECT_FALSE(serviceRunning(std::nullopt, now, kill));
  EXPECT_EQ(calls, 0);

  status::Status r = record("ok");
  r.NextAttemptAt = now - minutes(29);
  EXPECT_TRUE(serviceRunning(r, now, kill));
  EXPECT_EQ(asked, 4242);
  // Same record and same probe answer as before; two more minutes carry the attempt from 29 to 31
  // overdue and flip the result.
  r.NextAttemptAt = now - minutes(31);
  EXPECT_FALSE(serviceRunning(r, now, kill));

  const KillFn gone = [](pid_t, int) { return ESRCH; };
  // Without a next attempt the time rule cannot fail, which leaves the ESRCH answer as the one
  // cause of false.
  r.NextAttemptAt.reset();
  EXPECT_FALSE(serviceRunning(r, now, gone));
}

// ---- the view ----

struct ViewCase {
  const char* name;
  std::optional<status::Status> record;
  bool running;
  // The rows fill this by position, in View's member order: level, header, detail, last, scanner,
  // tooltip, the two links, enrolled. Reordering the members of View would shift the texts without
  // a compile error wherever the types agree.
  View want;
};

TEST(MakeViewTest, EveryCase) {
  ZoneScope zone("UTC");
  const Time now = At("2026-12-15T14:30:00Z");
  const std::string site = build::kWebsite;
  const std::string what = site + "/download#what-it-reads";
  const std::string server = build::kDefaultServer;

  status::Status ok = record("ok");
  ok.Server = "https://eu.halvorix.example";
  ok.Workspace = "Acme Dental";
  ok.LastSentAt = At("2026-12-15T14:07:00Z");

  status::Status ok_scanner = ok;
  ok_scanner.ScannerOn = true;
  ok_scanner.LastScanAt = At("2026-12-14T09:30:00Z");

  // Server and Workspace stay unset, so the fallback link and the fallback workspace text must
  // appear.
  status::Status no_workspace = record("ok");
  status::Status scanner_no_scan = record("ok");
  scanner_no_scan.ScannerOn = true;

  status::Status failed = record("error");
  failed.Server = "https://eu.halvorix.example";
  // friendlyError turns this into the sentence about enrolling again, so the row also covers that
  // step inside makeView.
  failed.LastError = "Halvorix answered HTTP 401";
  failed.ScannerOn = true;

  // Run with running true and the scanner on: the state alone must give the stopped view, without
  // a scanner line.
  status::Status stopped = ok_scanner;
  stopped.State = "stopped";

  // Equal to ok but for the link, so the row shows that a refused server changes OpenURL and
  // nothing else.
  status::Status planted = ok;
  planted.Server = "file:///etc/passwd";

  status::Status enrolling = record("not_enrolled");
  enrolling.ScannerOn = true;

  const std::string not_running = "Halvorix Agent is not running";
  const std::string ask = "Ask your IT provider to check the Halvorix Agent service";
  const std::string failed_header = "Halvorix Agent: the last report did not go through";
  const std::vector<ViewCase> cases = {
      {"no status file", std::nullopt, false,
       {Level::kStopped, not_running, ask, "", "", "Halvorix Agent: not running", server, what, false}},
      {"ok record but not running", ok, false,
       {Level::kStopped, not_running, ask, "", "", "Halvorix Agent: not running", ok.Server, what, false}},
      {"stopped state, scanner on", stopped, true,
       {Level::kStopped, not_running, ask, "", "", "Halvorix Agent: not running", ok.Server, what, false}},
      {"running", ok, true,
       {Level::kOK, "Halvorix Agent is running", "Reporting to Acme Dental", "Last report: today at 14:07", "",
        "Halvorix Agent: reporting to Acme Dental", ok.Server, what, true}},
      {"running with the scanner", ok_scanner, true,
       {Level::kOK, "Halvorix Agent is running", "Reporting to Acme Dental", "Last report: today at 14:07",
        "Network scanner on: yesterday at 09:30", "Halvorix Agent: reporting to Acme Dental", ok.Server, what, true}},
      {"empty workspace, nothing sent", no_workspace, true,
       {Level::kOK, "Halvorix Agent is running", "Reporting to your Halvorix workspace", "No report sent yet", "",
        "Halvorix Agent: reporting to your Halvorix workspace", server, what, true}},
      {"scanner on, no scan yet", scanner_no_scan, true,
       {Level::kOK, "Halvorix Agent is running", "Reporting to your Halvorix workspace", "No report sent yet",
        "Network scanner on: no scan sent yet", "Halvorix Agent: reporting to your Halvorix workspace", server, what,
        true}},
      {"last report failed", failed, true,
       {Level::kAttention, failed_header, "This computer was removed from Halvorix. Enrol it again.",
        "No report sent yet", "Network scanner on: no scan sent yet", failed_header, failed.Server, what, true}},
      {"not enrolled", enrolling, true,
       {Level::kAttention, "Halvorix Agent: not enrolled yet", "Enrol it with a token from Admin > Device agents", "",
        "Network scanner on: no scan sent yet", "Halvorix Agent: not enrolled yet", server, site + "/download#install",
        false}},
      {"server that is no web address", planted, true,
       {Level::kOK, "Halvorix Agent is running", "Reporting to Acme Dental", "Last report: today at 14:07", "",
        "Halvorix Agent: reporting to Acme Dental", server, what, true}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const View got = makeView(c.record, c.running, now);
    EXPECT_EQ(got.Level, c.want.Level);
    EXPECT_EQ(got.Header, c.want.Header);
    EXPECT_EQ(got.Detail, c.want.Detail);
    EXPECT_EQ(got.Last, c.want.Last);
    EXPECT_EQ(got.Scanner, c.want.Scanner);
    EXPECT_EQ(got.Tooltip, c.want.Tooltip);
    EXPECT_EQ(got.OpenURL, c.want.OpenURL);
    EXPECT_EQ(got.HelpURL, c.want.HelpURL);
    EXPECT_EQ(got.IsEnrolled, c.want.IsEnrolled);
  }
}

TEST(MakeViewTest, ErrorDetailIsShortenedTo70Characters) {
  const Time now = At("2026-12-15T14:30:00Z");
  struct Case {
    std::string error;
    std::string detail;
  };
  // Neither text contains a phrase friendlyError knows, so both reach shorten unchanged. 70
  // characters just fit; 80 leave 69 and the ellipsis.
  const std::string seventy = repeat("abcdefghij", 7);
  const std::string eighty = repeat("abcdefghij", 8);
  // The ü row holds 160 bytes in 80 characters. Cutting by bytes would keep too few; the expected
  // 69 characters take 138 bytes.
  const std::vector<Case> cases = {
      {seventy, seventy},
      {eighty, eighty.substr(0, 69) + "\u2026"},
      {repeat("ü", 80), repeat("ü", 69) + "\u2026"},
  };
  for (const Case& c : cases) {
    status::Status r = record("error");
    r.LastError = c.error;
    const View view = makeView(r, true, now);
    EXPECT_EQ(view.Detail, c.detail);
    EXPECT_LE(codePoints(view.Detail), 70u);
  }
}

// The workspace name and the error come from the service (through status.json): a line break or
// an escape sequence in them shows escaped in the menu, the tooltip and the -check line.
TEST(MakeViewTest, ServiceTextsAreEscaped) {
  ZoneScope zone("UTC");
  const Time now = At("2026-12-15T14:30:00Z");
  status::Status ok = record("ok");
  // The hex escape ends at the bracket, which is no hex digit, so this holds a real ESC byte
  // followed by [2J. Shown raw, the line break would put the rest on a line of its own.
  ok.Workspace = "Acme\nhalvorix-agent 2026/12/15 04:07:09 forged\x1b[2J";
  const View running = makeView(ok, true, now);
  // In a raw string \n and \x1b are visible characters: a backslash and what follows it, as
  // EscapeControls writes them.
  EXPECT_EQ(running.Detail, R"(Reporting to Acme\nhalvorix-agent 2026/12/15 04:07:09 forged\x1b[2J)");
  EXPECT_EQ(running.Tooltip, R"(Halvorix Agent: reporting to Acme\nhalvorix-agent 2026/12/15 04:07:09 forged\x1b[2J)");

  status::Status failed = record("error");
  failed.LastError = "bad\r\n\x1b]0;owned\x07";
  EXPECT_EQ(makeView(failed, true, now).Detail, R"(bad\r\n\x1b]0;owned\a)");
  // String joins the fields as they are, so the line stays single only because makeView escaped
  // them earlier.
  EXPECT_EQ(makeView(failed, true, now).String().find_first_of("\n\r\x1b"), std::string::npos);
}

TEST(ViewStringTest, CheckModeLines) {
  ZoneScope zone("UTC");
  const Time now = At("2026-12-15T14:30:00Z");
  // Last and Scanner are empty here, yet their separators remain, hence the spaces and the bar at
  // the end.
  EXPECT_EQ(makeView(std::nullopt, false, now).String(),
            "2 Halvorix Agent is not running | Ask your IT provider to check the Halvorix Agent service |  | ");
  status::Status r = record("ok");
  r.Workspace = "Acme";
  r.LastSentAt = At("2026-12-15T14:07:00Z");
  EXPECT_EQ(makeView(r, true, now).String(),
            "0 Halvorix Agent is running | Reporting to Acme | Last report: today at 14:07 | ");
}

TEST(LevelTest, NamesAndNumbers) {
  EXPECT_EQ(LevelName(Level::kOK), "ok");
  EXPECT_EQ(LevelName(Level::kAttention), "attention");
  EXPECT_EQ(LevelName(Level::kStopped), "stopped");
  EXPECT_EQ(static_cast<int>(Level::kOK), 0);
  EXPECT_EQ(static_cast<int>(Level::kAttention), 1);
  EXPECT_EQ(static_cast<int>(Level::kStopped), 2);
}

// ---- times in the local zone ----

struct ReportTimeCase {
  const char* zone;
  const char* at;  // empty: no time
  const char* now;
  const char* want;
};

TEST(LastReportTest, LocalCalendarDays) {
  // Berlin is an hour ahead of UTC in winter, so 22:50Z and 23:10Z on 31 December become 23:50 and
  // 00:10 the next day. The March row spans 22 hours 40 minutes yet still reads yesterday: 00:30
  // on the 29th seen at 00:10 on the 30th. The October row spans 25 hours 40 minutes and is two
  // dates back: 23:30 on the 24th seen at 00:10 on the 26th.
  const std::vector<ReportTimeCase> cases = {
      {"UTC", "", "2026-12-15T14:30:00Z", "No report sent yet"},
      {"UTC", "2026-12-15T14:07:00Z", "2026-12-15T14:30:00Z", "Last report: today at 14:07"},
      {"UTC", "2026-12-15T00:00:00Z", "2026-12-15T23:59:59Z", "Last report: today at 00:00"},
      {"UTC", "2026-12-14T23:50:00Z", "2026-12-15T00:10:00Z", "Last report: yesterday at 23:50"},
      {"UTC", "2026-12-12T14:07:00Z", "2026-12-15T00:10:00Z", "Last report: 12 Dec at 14:07"},
      {"UTC", "2026-03-05T09:05:00Z", "2026-03-08T10:00:00Z", "Last report: 5 Mar at 09:05"},
      {"UTC", "2026-12-31T23:50:00Z", "2027-01-01T00:10:00Z", "Last report: yesterday at 23:50"},
      {"UTC", "2026-02-28T23:00:00Z", "2026-03-01T00:05:00Z", "Last report: yesterday at 23:00"},
      {"UTC", "2028-02-29T08:00:00Z", "2028-03-01T08:00:00Z", "Last report: yesterday at 08:00"},
      {"UTC", "2028-02-28T08:00:00Z", "2028-03-01T08:00:00Z", "Last report: 28 Feb at 08:00"},
      // The same two instants are one day in UTC but two in Berlin.
      {"Europe/Berlin", "2026-12-31T22:50:00Z", "2026-12-31T23:10:00Z", "Last report: yesterday at 23:50"},
      {"America/Los_Angeles", "2027-01-01T07:50:00Z", "2027-01-01T08:10:00Z", "Last report: yesterday at 23:50"},
      {"America/Los_Angeles", "2027-01-01T07:50:00Z", "2027-01-01T07:55:00Z", "Last report: today at 23:50"},
      {"Asia/Tokyo", "2026-12-31T14:50:00Z", "2026-12-31T15:10:00Z", "Last report: yesterday at 23:50"},
      {"Pacific/Kiritimati", "2026-12-31T09:50:00Z", "2026-12-31T10:10:00Z", "Last report: yesterday at 23:50"},
      // A calendar day, not 24 hours: the days the clocks change have 23 and 25 hours.
      {"Europe/Berlin", "2026-03-28T23:30:00Z", "2026-03-29T22:10:00Z", "Last report: yesterday at 00:30"},
      {"Europe/Berlin", "2026-10-24T21:30:00Z", "2026-10-25T23:10:00Z", "Last report: 24 Oct at 23:30"},
  };
  for (const ReportTimeCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.at + " viewed at " + c.now);
    ZoneScope zone(c.zone);
    std::optional<Time> at;
    // An empty string starts with its terminating zero, so at stays unset and the no-report text
    // is expected.
    if (*c.at) at = At(c.at);
    EXPECT_EQ(lastReport(at, At(c.now)), c.want);
  }
}

TEST(LastScanTest, PhraseWithoutPrefix) {
  ZoneScope zone("Europe/Berlin");
  const Time now = At("2026-12-15T14:30:00Z");
  // A missing time gives its own phrase, not lastReport's text with the prefix cut off.
  EXPECT_EQ(lastScan(std::nullopt, now), "no scan sent yet");
  EXPECT_EQ(lastScan(At("2026-12-15T13:07:00Z"), now), "today at 14:07");
  EXPECT_EQ(lastScan(At("2026-12-14T08:30:00Z"), now), "yesterday at 09:30");
  EXPECT_EQ(lastScan(At("2026-03-05T13:07:00Z"), now), "5 Mar at 14:07");
}

TEST(SameDayTest, LocalDates) {
  struct Case {
    const char* zone;
    const char* a;
    const char* b;
    bool same;
  };
  // Los Angeles is 8 hours behind: 07:00Z is 23:00 on the 14th and 09:00Z is 01:00 on the 15th,
  // two dates within one UTC day. Tokyo is 9 ahead, so two UTC dates fall on 1 January there. The
  // last row differs in the year alone, which comparing day and month would miss.
  const std::vector<Case> cases = {
      {"UTC", "2026-12-15T00:00:00Z", "2026-12-15T23:59:59.999Z", true},
      {"UTC", "2026-12-14T23:59:59Z", "2026-12-15T00:00:00Z", false},
      {"Europe/Berlin", "2026-12-14T23:30:00Z", "2026-12-15T00:30:00Z", true},
      {"America/Los_Angeles", "2026-12-15T07:00:00Z", "2026-12-15T09:00:00Z", false},
      {"Asia/Tokyo", "2026-12-31T15:00:00Z", "2027-01-01T14:59:00Z", true},
      {"UTC", "2026-12-15T10:00:00Z", "2025-12-15T10:00:00Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.a + " " + c.b);
    ZoneScope zone(c.zone);
    EXPECT_EQ(sameDay(At(c.a), At(c.b)), c.same);
    // Swapped arguments must agree, since neither instant counts as the current one.
    EXPECT_EQ(sameDay(At(c.b), At(c.a)), c.same);
  }
}

// ---- texts ----

TEST(FriendlyErrorTest, Phrases) {
  const std::string removed = "This computer was removed from Halvorix. Enrol it again.";
  const std::string unreachable = "Could not reach Halvorix. It will try again.";
  const std::string plan = "The workspace's plan does not include device agents.";
  // The rows with a 401 outside a refusal guard against matching the bare number: srv401 is
  // reported as unreachable, and HTTP 4010 stays as it is because a digit follows. Upper-case rows
  // show that matching ignores case, while Permission Denied keeps its capitals on the way
  // through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Halvorix answered HTTP 401", removed},
      {"send report: Halvorix answered HTTP 401", removed},
      {"Halvorix refused (401 unauthorized): invalid device token", removed},
      {"HALVORIX REFUSED (401 UNAUTHORIZED): NOPE", removed},
      {"Halvorix refused (403 forbidden): This device was Removed From The Workspace", removed},
      // A "401" that is not the status of a refusal.
      {"could not reach Halvorix at srv401.example.com: connection refused", unreachable},
      {"Halvorix refused (403 forbidden): device 401 is blocked", "Halvorix refused (403 forbidden): device 401 is blocked"},
      {"Halvorix answered HTTP 500 at port 401", "Halvorix answered HTTP 500 at port 401"},
      {"Halvorix answered HTTP 4010", "Halvorix answered HTTP 4010"},
      {"error 401", "error 401"},
      {"could not reach Halvorix at app.halvorix.com: Couldn't resolve host name", unreachable},
      {"lookup app.halvorix.com: no such host", unreachable},
      {"Operation TIMEOUT after 60000 milliseconds", unreachable},
      {"Halvorix refused (402 plan_required): Upgrade your plan", plan},
      {"Halvorix answered HTTP 500", "Halvorix answered HTTP 500"},
      {"Read /x: Permission Denied", "Read /x: Permission Denied"},
      {"", "It will try again."},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(friendlyError(text), want);
  }
}

TEST(ShortenTest, CountsCodePoints) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The limit counts characters, not bytes: 70 of the four-byte kind are 280 bytes and stay whole.
  // The mixed row has 90 characters, and 23 groups of three make the 69 that are kept. A text of
  // 69 plus an ellipsis is exactly 70 and gets no second one.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"short", "hello", "hello"},
      {"exactly 70", repeat("a", 70), repeat("a", 70)},
      {"71", repeat("a", 71), repeat("a", 69) + "\u2026"},
      {"two-byte, exactly 70", repeat("é", 70), repeat("é", 70)},
      {"two-byte, 71", repeat("é", 71), repeat("é", 69) + "\u2026"},
      {"three-byte", repeat("漢", 100), repeat("漢", 69) + "\u2026"},
      {"four-byte, exactly 70", repeat("😀", 70), repeat("😀", 70)},
      {"four-byte, 71", repeat("😀", 71), repeat("😀", 69) + "\u2026"},
      {"mixed", repeat("a€😀", 30), repeat("a€😀", 23) + "\u2026"},
      {"ends in the ellipsis already", repeat("b", 69) + "\u2026", repeat("b", 69) + "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = shorten(c.text, 70);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(codePoints(got), 70u);
  }
}

TEST(ShortenTest, BrokenUtf8NeverCutsInsideACharacter) {
  // A lone continuation byte and a truncated sequence each count as one character.
  const std::string text = std::string("\x80") + repeat("x", 68) + "é" + "\xE2\x82" + "tail";
  const std::string got = shorten(text, 70);
  EXPECT_EQ(got, std::string("\x80") + repeat("x", 68) + "\u2026");
  // A small limit: one character and the ellipsis make 2.
  EXPECT_EQ(shorten("abc", 2), "a\u2026");
}

}  // namespace
}  // namespace halvorix::tray
