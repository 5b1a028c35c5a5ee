/*
 * Tests the tray from the menu logic out to the built program. A recording bar turns menu calls
 * into lines of text, and Harness supplies the views, the clock and the list of opened addresses,
 * so the tests of Tray and Main compare plain lists without a display or an event loop. The status
 * tests write real files into temporary home folders and read them back through currentView. The
 * last tests parse the built-in pictures and start the real program with -check.
 */
#include "tray/shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <sstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/testing/time_at.h"
#include "build_config.h"
#include "status/status.h"
#include "tray/icons.h"

namespace halvorix::tray {
namespace {

using testing::At;
using testing::TempDir;

// Stands in for the menu-bar library: keeps every call as one line of text.
class RecordingMenuBar : public MenuBar {
 public:
  std::vector<std::string> calls;
  std::function<void(ItemId)> click;
  std::function<void()> tick;
  bool ran = false;

  // Calls both callbacks at once and returns; there is no loop, so a test makes time pass by
  // calling tick itself.
  void Run(std::function<void()> ready, std::function<void()> exit) override {
    ran = true;
    calls.push_back("run");
    ready();
    exit();
  }
  void Quit() override { calls.push_back("quit"); }
  void SetTitle(const std::string& title) override { calls.push_back("title '" + title + "'"); }
  void SetTooltip(const std::string& tooltip) override { calls.push_back("tooltip '" + tooltip + "'"); }
  void SetIcon(const std::string& template_png, const std::string& colour_png) override {
    calls.push_back("icon " + template_png + " " + colour_png);
  }
  ItemId AddItem(const std::string& title, const std::string& tooltip) override {
    // The line carries the number that is returned, so "add 4" can be matched with a later "set 4"
    // or "hide 4".
    calls.push_back("add " + std::to_string(next_) + " '" + title + "' '" + tooltip + "'");
    return next_++;
  }
  void AddSeparator() override { calls.push_back("separator"); }
  void Disable(ItemId item) override { calls.push_back("disable " + std::to_string(item)); }
  void SetItemTitle(ItemId item, const std::string& title) override {
    calls.push_back("set " + std::to_string(item) + " '" + title + "'");
  }
  void Show(ItemId item) override { calls.push_back("show " + std::to_string(item)); }
  void Hide(ItemId item) override { calls.push_back("hide " + std::to_string(item)); }
  // Leaves no line in calls, so the expected lists do not mention the click handler.
  void OnClick(std::function<void(ItemId)> handler) override { click = std::move(handler); }
  void StartTicker(std::chrono::milliseconds every, std::function<void()> t) override {
    calls.push_back("ticker " + std::to_string(every.count()));
    tick = std::move(t);
  }
  void StopTicker() override { calls.push_back("stop ticker"); }

  // The calls since the last take, for checking one step at a time.
  std::vector<std::string> take() {
    // Only the taken_ mark moves and calls keeps its lines, so icons() still sees the whole
    // history after a take.
    std::vector<std::string> out(calls.begin() + static_cast<std::ptrdiff_t>(taken_), calls.end());
    taken_ = calls.size();
    return out;
  }
  std::vector<std::string> icons() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.starts_with("icon ")) out.push_back(c);
    return out;
  }

 private:
  // Counts from 0 and skips separators, so the numbers match the enum below as long as onReady
  // adds its items in that order.
  ItemId next_ = 0;
  std::size_t taken_ = 0;
};

// Item numbers in the order the menu adds them.
enum : ItemId { kHeader, kDetail, kLast, kScanner, kOpen, kHelp, kAbout, kHide };

// The level's name goes into the header, so a recorded "set 0" line shows which view was applied.
// The last and scanner lines are empty by default, which makes apply hide them.
View viewAt(Level level, std::string last = "", std::string scanner = "") {
  View v;
  v.Level = level;
  v.Header = "header " + std::string(LevelName(level));
  v.Detail = "detail";
  v.Last = std::move(last);
  v.Scanner = std::move(scanner);
  v.Tooltip = "tip";
  v.OpenURL = "https://open.example";
  v.HelpURL = "https://help.example";
  return v;
}

// The functions from deps() capture this, so the Harness must outlive the Tray or Program that
// uses them.
struct Harness {
  RecordingMenuBar bar;
  std::vector<View> views;  // handed out in turn, the last one repeated
  // Goes on counting after the views run out, so it is the number of views asked for and not an
  // index.
  std::size_t served = 0;
  std::vector<std::string> opened;
  Time clock = At("2026-12-15T12:00:00Z");

  ShellDeps deps() {
    return ShellDeps{
        [this] { return clock; },
        [this](Time) { return views[std::min(served++, views.size() - 1)]; },
        [this](const std::string& address) { opened.push_back(address); },
        [](Level l) { return "T-" + std::string(LevelName(l)); },
        [](Level l) { return "C-" + std::string(LevelName(l)); },
    };
  }
};

// Fixes the full order of calls: items, disabled lines, first view, ticker. The view has no
// scanner text, so item 3 ends up hidden, and the 30 seconds arrive as 30000 milliseconds.
TEST(TrayTest, ReadyBuildsTheMenuAndShowsTheFirstView) {
  Harness h;
  h.views = {viewAt(Level::kOK, "Last report: today at 14:07")};
  Tray tray(h.bar, h.deps());
  tray.onReady();
  const std::vector<std::string> want = {
      "title ''",
      "add 0 'Halvorix Agent' ''",
      "add 1 '' ''",
      "add 2 '' ''",
      "add 3 '' 'This computer finds the devices on your office network for Halvorix. An administrator switched it on.'",
      "separator",
      "add 4 'Open Halvorix' 'Open your Halvorix workspace in the browser'",
      "add 5 'What does this agent do?' 'What the agent reads, and what it never does'",
      "separator",
      std::string("add 6 'Halvorix Agent ") + build::kAgentVersion + " \u00b7 halvorix.com' ''",
      "separator",
      "add 7 'Hide this icon' 'The agent keeps running. The icon comes back at your next sign-in.'",
      "disable 0",
      "disable 1",
      "disable 2",
      "disable 3",
      "icon T-ok C-ok",
      "tooltip 'tip'",
      "set 0 'header ok'",
      "set 1 'detail'",
      "set 2 'Last report: today at 14:07'",
      "show 2",
      "hide 3",
      "ticker 30000",
  };
  EXPECT_EQ(h.bar.take(), want);
}

TEST(TrayTest, IconChangesOnlyWithTheLevel) {
  struct Case {
    const char* name;
    std::vector<Level> levels;
    std::vector<std::string> icons;
  };
  const std::vector<Case> cases = {
      {"steady", {Level::kOK, Level::kOK, Level::kOK}, {"icon T-ok C-ok"}},
      {"stops and comes back",
       {Level::kOK, Level::kStopped, Level::kStopped, Level::kOK},
       {"icon T-ok C-ok", "icon T-stopped C-stopped", "icon T-ok C-ok"}},
      {"every level",
       {Level::kStopped, Level::kAttention, Level::kAttention, Level::kOK, Level::kAttention},
       {"icon T-stopped C-stopped", "icon T-attention C-attention", "icon T-ok C-ok", "icon T-attention C-attention"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    for (Level l : c.levels) h.views.push_back(viewAt(l));
    Tray tray(h.bar, h.deps());
    tray.onReady();
    // onReady has already used the first level, so the ticks start at 1: three levels need two
    // ticks.
    for (std::size_t i = 1; i < c.levels.size(); ++i) h.bar.tick();
    EXPECT_EQ(h.bar.icons(), c.icons);
    // Shows that each refresh did ask for a view, so a missing icon line comes from comparing
    // levels and not from a skipped refresh.
    EXPECT_EQ(h.served, c.levels.size());
  }
}

TEST(TrayTest, EmptyLinesAreHiddenAndComeBack) {
  Harness h;
  h.views = {viewAt(Level::kStopped), viewAt(Level::kOK, "Last report: today at 09:00", "Network scanner on: no scan sent yet"),
             viewAt(Level::kOK, "", "Network scanner on: today at 10:00")};
  Tray tray(h.bar, h.deps());
  tray.onReady();
  const auto first = h.bar.take();
  // onReady ends with the two empty lines being hidden and the ticker started, so the last three
  // calls are enough here.
  EXPECT_EQ(std::vector<std::string>(first.end() - 3, first.end()),
            (std::vector<std::string>{"hide 2", "hide 3", "ticker 30000"}));

  h.bar.tick();
  EXPECT_EQ(h.bar.take(), (std::vector<std::string>{"icon T-ok C-ok", "tooltip 'tip'", "set 0 'header ok'",
                                                    "set 1 'detail'", "set 2 'Last report: today at 09:00'", "show 2",
                                                    "set 3 'Network scanner on: no scan sent yet'", "show 3"}));
  h.bar.tick();
  // The level stayed at OK, so this refresh has no icon line, while the tooltip and the titles are
  // written again.
  EXPECT_EQ(h.bar.take(), (std::vector<std::string>{"tooltip 'tip'", "set 0 'header ok'", "set 1 'detail'", "hide 2",
                                                    "set 3 'Network scanner on: today at 10:00'", "show 3"}));
}

TEST(TrayTest, ClicksOpenTheCurrentViewsAddressesAndHideQuitsOnce) {
  Harness h;
  View first = viewAt(Level::kOK);
  View second = viewAt(Level::kAttention);
  second.OpenURL = "https://eu.halvorix.example";
  second.HelpURL = "https://halvorix.com/download#install";
  h.views = {first, second};
  Tray tray(h.bar, h.deps());
  tray.onReady();
  // The second view is only fetched by the tick below, so this click still opens the first view's
  // address.
  h.bar.click(kOpen);
  h.bar.tick();
  h.bar.click(kOpen);
  h.bar.click(kHelp);
  h.bar.click(kAbout);
  h.bar.click(kHeader);  // disabled lines do nothing even if a click arrives
  EXPECT_EQ(h.opened, (std::vector<std::string>{"https://open.example", "https://eu.halvorix.example",
                                                "https://halvorix.com/download#install", build::kWebsite}));
  // Drops the calls so far, so that the comparison below sees only what hiding causes.
  h.bar.take();
  h.bar.click(kHide);
  // From here on quitting_ is set: the second hide, the tick and the open click must leave neither
  // a call nor an opened address.
  h.bar.click(kHide);
  h.bar.tick();
  h.bar.click(kOpen);
  EXPECT_EQ(h.bar.take(), (std::vector<std::string>{"stop ticker", "quit"}));
  EXPECT_EQ(h.opened.size(), 4u);
}

// ---- the status files on disk ----

void writeStatus(const std::string& home, const status::Status& s) {
  // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
  ASSERT_TRUE(status::Write(status::UserPath(home + "/Library/Application Support/Halvorix/Agent"), s).has_value());
}

TEST(StatusPathsTest, SystemThenUser) {
  EXPECT_EQ(statusPaths(std::nullopt), (std::vector<std::string>{status::SystemPath()}));
  // An empty home counts as none; otherwise the user path would start at the root folder.
  EXPECT_EQ(statusPaths(std::string()), (std::vector<std::string>{status::SystemPath()}));
  EXPECT_EQ(statusPaths(std::string("/Users/ann")),
            (std::vector<std::string>{status::SystemPath(),
                                      "/Users/ann/Library/Application Support/Halvorix/Agent/status.json"}));
}

TEST(CurrentViewTest, ReadsTheFileAndProbesThePid) {
  TempDir home;
  // The first path never exists, so the later OK level also shows that reading moves on to the
  // next file.
  const auto paths = std::vector<std::string>{home / "missing.json", home / "Library/Application Support/Halvorix/Agent/status.json"};
  const Time now = At("2026-12-15T12:00:00Z");
  // A KillFn returns 0 when the process can be signalled, or else the errno value, such as ESRCH
  // below for a process that is gone.
  const KillFn alive = [](pid_t, int) { return 0; };

  // Neither file exists yet, and having no record gives the stopped level.
  EXPECT_EQ(currentView(paths, now, alive).Level, Level::kStopped);

  status::Status s;
  s.State = "ok";
  s.PID = 77;
  s.Workspace = "Acme";
  writeStatus(home.Path(), s);
  EXPECT_EQ(currentView(paths, now, alive).Level, Level::kOK);
  // The file is unchanged; only the answer about the process differs, and that alone turns OK into
  // stopped.
  EXPECT_EQ(currentView(paths, now, [](pid_t, int) { return ESRCH; }).Level, Level::kStopped);

  // A file that is there but does not parse is treated like a missing one.
  testing::WriteAll(paths[1], "{ broken");
  EXPECT_EQ(currentView(paths, now, alive).Level, Level::kStopped);
}

TEST(TrayTest, RefreshFollowsTheFileOnAnInjectedClock) {
  TempDir home;
  const auto paths = statusPaths(home.Path());
  Time clock = At("2026-12-15T12:00:00Z");
  RecordingMenuBar bar;
  ShellDeps deps{[&] { return clock; },
                 [&](Time now) { return currentView({paths[1]}, now, SystemKill); },
                 [](const std::string&) {},
                 [](Level l) { return "T-" + std::string(LevelName(l)); },
                 [](Level l) { return "C-" + std::string(LevelName(l)); }};

  status::Status s;
  s.State = "ok";
  // SystemKill asks the real system, so the record needs a process that surely exists: the test
  // itself.
  s.PID = ::getpid();  // a live process
  s.NextAttemptAt = clock + std::chrono::minutes(5);
  writeStatus(home.Path(), s);

  Tray tray(bar, deps);
  tray.onReady();
  EXPECT_EQ(tray.current().Level, Level::kOK);

  // NextAttemptAt was 5 minutes after the start, so the clock is now 29 minutes past it and the
  // level still holds. Together with the step to 31 minutes this puts the limit between the two.
  clock += std::chrono::minutes(5 + 29);
  bar.tick();
  EXPECT_EQ(tray.current().Level, Level::kOK);
  clock += std::chrono::minutes(2);  // now 31 minutes overdue
  bar.tick();
  EXPECT_EQ(tray.current().Level, Level::kStopped);

  // The next attempt lies ahead again, so the record is no longer overdue and its error state
  // decides the level.
  s.NextAttemptAt = clock + std::chrono::hours(4);
  s.State = "error";
  writeStatus(home.Path(), s);
  bar.tick();
  EXPECT_EQ(tray.current().Level, Level::kAttention);
  // Four views were shown but only three icons set, because the second refresh stayed at OK.
  EXPECT_EQ(bar.icons(), (std::vector<std::string>{"icon T-ok C-ok", "icon T-stopped C-stopped",
                                                   "icon T-attention C-attention"}));
}

// ---- the command line ----

struct MainRun {
  // Main returns 0 or 1, so -1 would show that no code was stored.
  int code = -1;
  std::string out;
  bool locked = false;
  bool released = false;
  bool made_bar = false;
  RecordingMenuBar* bar = nullptr;
};

// Runs Main with fakes and notes which of them it reached. The lambdas refer to locals of this
// function, which is enough because Main calls them before it returns.
MainRun runMain(const std::vector<std::string>& args, bool lock_free = true, bool icons_present = true) {
  MainRun run;
  Harness h;
  h.views = {viewAt(Level::kStopped)};
  Program program;
  program.deps = h.deps();
  // Only the attention level lacks its picture, so the check has to go through the levels and name
  // the right one.
  if (!icons_present) program.deps.icon = [](Level l) { return l == Level::kAttention ? "" : "png"; };
  program.lock = [&] {
    run.locked = true;
    // lock_free becomes proceed. When it is false, Main returns without making a bar or calling
    // release.
    return Instance{[&] { run.released = true; }, lock_free};
  };
  program.menuBar = [&]() -> std::unique_ptr<MenuBar> {
    run.made_bar = true;
    auto bar = std::make_unique<RecordingMenuBar>();
    bar->calls.reserve(64);
    return bar;
  };
  std::ostringstream out;
  run.code = Main(args, out, program);
  run.out = out.str();
  return run;
}

TEST(MainTest, CommandLine) {
  // The 2 is the number of the stopped level. The last and scanner texts are empty, which leaves
  // the blanks around the final bar.
  const std::string check_line = "2 header stopped | detail |  | \n";
  const std::string version = std::string("halvorix-tray ") + build::kAgentVersion + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool lock_free, icons_present;
    int code;
    std::string out;
    bool locked, made_bar;
  };
  const std::vector<Case> cases = {
      {"check", {"-check"}, true, true, 0, check_line, false, false},
      {"check ignores what follows", {"-check", "version"}, true, true, 0, check_line, false, false},
      {"check with a missing picture", {"-check"}, true, false, 1, "missing icon for level 1\n", false, false},
      {"version", {"version"}, true, true, 0, version, false, false},
      {"-version", {"-version"}, true, true, 0, version, false, false},
      {"--version", {"--version"}, true, true, 0, version, false, false},
      {"no arguments", {}, true, true, 0, "", true, true},
      {"other arguments start the app", {"-psn_0_12345", "-check"}, true, true, 0, "", true, true},
      {"second instance", {}, false, true, 0, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MainRun run = runMain(c.args, c.lock_free, c.icons_present);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.locked, c.locked);
    EXPECT_EQ(run.made_bar, c.made_bar);
    // made_bar also serves as the expected value here: Main makes a bar only after it got the
    // lock, and every such run must release it.
    EXPECT_EQ(run.released, c.made_bar);  // the lock is let go when the loop has ended
  }
}

// ---- the pictures built into the program ----

struct PngSize {
  std::uint32_t width = 0, height = 0;
};

PngSize pngSize(const std::string& png) {
  // A PNG has an 8-byte signature, then the first chunk with its length at 8, its type IHDR at 12,
  // the width at 16 and the height at 20, so 24 bytes are enough. Other data gives 0 by 0, which
  // fails the size checks.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {};
  // PNG numbers have the high byte first: 00 00 00 24 in hex is 36. The step through uint8_t
  // matters where char is signed, since a byte of 0x80 or more would otherwise turn negative and
  // fill the upper bits.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST(IconsTest, EveryLevelHasItsPicturesBuiltIn) {
  for (Level level : kLevels) {
    SCOPED_TRACE(std::string(LevelName(level)));
    const PngSize small = pngSize(iconFor(level));
    EXPECT_EQ(small.width, 36u);
    EXPECT_EQ(small.height, 36u);
    const PngSize colour = pngSize(colourIconFor(level));
    EXPECT_EQ(colour.width, 44u);
    EXPECT_EQ(colour.height, 44u);
    const std::string ico = builtInFile("icons/" + std::string(LevelName(level)) + ".ico");
    // Has to be fatal, because ico[4] is read below.
    ASSERT_GE(ico.size(), 6u);
    // The length 4 is given because the literal starts with a zero byte and would otherwise make
    // an empty string. An icon file begins with a zero word and the type 1, low byte first; the
    // number of pictures follows at offset 4.
    EXPECT_EQ(ico.compare(0, 4, std::string("\0\0\1\0", 4)), 0);
    EXPECT_EQ(static_cast<int>(ico[4]), 5);  // 16, 20, 24, 32 and 48 pixels
  }
  EXPECT_EQ(templateIconName(Level::kAttention), "icons/attention-template@2x.png");
  EXPECT_EQ(colourIconName(Level::kStopped), "icons/stopped-44.png");
  // An unknown name gives empty content, the same sign that -check uses for a missing icon.
  EXPECT_TRUE(builtInFile("icons/nothing.png").empty());
  EXPECT_NE(iconFor(Level::kOK), iconFor(Level::kStopped));
}

// The real program in check mode, with no display and almost no environment at all.
TEST(CheckModeTest, RealProgramWithoutDisplay) {
  TempDir home;
  status::Status s;
  s.State = "ok";
  s.PID = ::getpid();
  s.Workspace = "Acme";
  writeStatus(home.Path(), s);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe. The child has no use for the
  // read end, so that one is closed there.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // argv and envp take writable char pointers, so the texts live in strings that last until the
  // spawn.
  std::string program = HALVORIX_TRAY_PROGRAM;
  std::string check = "-check";
  char* argv[] = {program.data(), check.data(), nullptr};
  std::string home_var = "HOME=" + home.Path();
  std::string tz = "TZ=UTC";
  // The child gets these two variables and nothing else; HOME leads it to the status file written
  // above.
  char* envp[] = {home_var.data(), tz.data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself, so 0 means success.
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // read reports the end only when no writer is left, which is why the parent closed its own write
  // end first. Reading before waitpid also keeps a child with much output from blocking on a full
  // pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  // The exit status has a meaning only if the child ended normally and not by a signal.
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // The system file comes before the one in HOME, so where it exists the text could describe
  // another record. The exit code has been checked by then.
  if (std::filesystem::exists(status::SystemPath())) GTEST_SKIP() << status::SystemPath() << " exists on this machine";
  // The 0 is the OK level: the recorded process is this test, which is alive while the child
  // looks. The scanner text is empty, so the line ends after the last bar.
  EXPECT_EQ(text, "0 Halvorix Agent is running | Reporting to Acme | No report sent yet | \n");
}

}  // namespace
}  // namespace halvorix::tray
