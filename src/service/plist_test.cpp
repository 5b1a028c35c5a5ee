/*
 * Checks the property lists in two ways: against complete expected texts, and by decoding them and
 * comparing the values. The first catches a change in order, indentation or spacing; the second
 * shows that a property-list reader gets back the strings that went in. The tests work on text
 * alone, so no file has to exist at the paths they use and nothing is loaded into launchd.
 */
#include <gtest/gtest.h>

#include "plist/decode.h"
#include "service/service.h"

namespace halvorix::service {
namespace {

// The daemon's complete text, with tabs for indentation and a line feed at the end. A key added,
// moved or changed in launchdPlist must be changed here too.
constexpr char kDaemonPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>com.halvorix.agent</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>/Library/Halvorix/Agent/halvorix-agent</string>\n"
    "\t\t<string>run</string>\n"
    "\t\t<string>-log-file</string>\n"
    "\t\t<string>/Library/Logs/Halvorix/agent.log</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>KeepAlive</key>\n"
    "\t<true/>\n"
    "\t<key>ThrottleInterval</key>\n"
    "\t<integer>60</integer>\n"
    "\t<key>ProcessType</key>\n"
    "\t<string>Background</string>\n"
    "\t<key>LowPriorityIO</key>\n"
    "\t<true/>\n"
    "\t<key>Nice</key>\n"
    "\t<integer>10</integer>\n"
    "\t<key>StandardErrorPath</key>\n"
    "\t<string>/Library/Logs/Halvorix/agent.stderr.log</string>\n"
    "</dict>\n"
    "</plist>\n";

// The menu-bar agent's complete text. The program's path contains a space, which stands in the
// text as it is.
constexpr char kTrayPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>Label</key>\n"
    "\t<string>com.halvorix.agent.tray</string>\n"
    "\t<key>ProgramArguments</key>\n"
    "\t<array>\n"
    "\t\t<string>/Library/Halvorix/Agent/Halvorix Agent.app/Contents/MacOS/halvorix-tray</string>\n"
    "\t</array>\n"
    "\t<key>RunAtLoad</key>\n"
    "\t<true/>\n"
    "\t<key>LimitLoadToSessionType</key>\n"
    "\t<string>Aqua</string>\n"
    "\t<key>ProcessType</key>\n"
    "\t<string>Interactive</string>\n"
    "</dict>\n"
    "</plist>\n";

TEST(LaunchdPlist, MachinePathsByteForByte) {
  // The empty root gives the absolute paths that are spelled out in the expected texts.
  const Paths p = pathsUnder("");
  EXPECT_EQ(launchdPlist(kLabel, {p.program, "run", "-log-file", p.log}, p.stderrLog), kDaemonPlist);
  EXPECT_EQ(trayAgentPlist(p.trayProgram), kTrayPlist);
}

// Turns a decoded array into strings for comparison. A null or a value that is no array gives an
// empty list, and an item of another type gives a marker, so a wrong type shows up as a failed
// comparison and not as a null dereference.
std::vector<std::string> Strings(const plist::Value* v) {
  std::vector<std::string> out;
  if (v && v->AsArray()) {
    for (const auto& item : *v->AsArray()) out.push_back(item.AsString() ? *item.AsString() : "<not a string>");
  }
  return out;
}

// Odd paths are escaped in the text and read back unchanged by a property-list reader.
TEST(LaunchdPlist, OddPathsEscapedAndReadBack) {
  struct Case {
    std::string path;
    std::string written;  // how the path stands in the text
  };
  // The third path already contains &amp; and must be escaped again, or it would read back as a
  // bare ampersand. In the fourth only the carriage return becomes a reference, while the line
  // feed and the tab stay literal. The last shows that text outside ASCII passes through
  // unchanged.
  const Case cases[] = {
      {"/Volumes/R&D/halvorix-agent", "/Volumes/R&amp;D/halvorix-agent"},
      {"/Users/o'neil/a<b>/\"x\"", "/Users/o&#39;neil/a&lt;b&gt;/&#34;x&#34;"},
      {"/tmp/]]>/&amp;", "/tmp/]]&gt;/&amp;amp;"},
      {"/tmp/cr\r/lf\n/tab\t", "/tmp/cr&#13;/lf\n/tab\t"},
      {"/Library/Ünïcödé/日本", "/Library/Ünïcödé/日本"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string daemon = launchdPlist(kLabel, {c.path, "run", "-log-file", c.path + "/log"}, c.path + "/err");
    // The tabs and tags around the path pin the whole element, so a path escaped only in part does
    // not match.
    EXPECT_NE(daemon.find("\t\t<string>" + c.written + "</string>\n"), std::string::npos);
    auto decoded = plist::Decode(daemon);
    ASSERT_TRUE(decoded) << decoded.error().Text();
    EXPECT_EQ(Strings(decoded->Find("ProgramArguments")),
              (std::vector<std::string>{c.path, "run", "-log-file", c.path + "/log"}));
    EXPECT_EQ(plist::String(decoded->Find("StandardErrorPath")), c.path + "/err");

    const std::string tray = trayAgentPlist(c.path);
    EXPECT_NE(tray.find("\t\t<string>" + c.written + "</string>\n"), std::string::npos);
    auto agent = plist::Decode(tray);
    ASSERT_TRUE(agent) << agent.error().Text();
    EXPECT_EQ(Strings(agent->Find("ProgramArguments")), std::vector<std::string>{c.path});
  }
}

TEST(LaunchdPlist, ValuesReadBack) {
  const Paths p = pathsUnder("");
  auto daemon = plist::Decode(launchdPlist(kLabel, {p.program, "run", "-log-file", p.log}, p.stderrLog));
  ASSERT_TRUE(daemon);
  ASSERT_TRUE(daemon->AsDict());
  // The exact count makes a key added to the daemon's list fail here until the test is updated.
  EXPECT_EQ(daemon->AsDict()->size(), 9u);
  EXPECT_EQ(plist::String(daemon->Find("Label")), "com.halvorix.agent");
  EXPECT_EQ(plist::Bool(daemon->Find("RunAtLoad")), true);
  EXPECT_EQ(plist::Bool(daemon->Find("KeepAlive")), true);
  EXPECT_EQ(plist::Bool(daemon->Find("LowPriorityIO")), true);
  ASSERT_TRUE(daemon->Find("ThrottleInterval") && daemon->Find("ThrottleInterval")->AsInteger());
  EXPECT_EQ(*daemon->Find("ThrottleInterval")->AsInteger(), 60);
  EXPECT_EQ(*daemon->Find("Nice")->AsInteger(), 10);
  EXPECT_EQ(plist::String(daemon->Find("ProcessType")), "Background");

  auto tray = plist::Decode(trayAgentPlist(p.trayProgram));
  ASSERT_TRUE(tray && tray->AsDict());
  EXPECT_EQ(tray->AsDict()->size(), 5u);
  // The key must be absent, not merely false: Find gives null for a key that the dictionary lacks.
  EXPECT_EQ(tray->Find("KeepAlive"), nullptr);
  EXPECT_EQ(plist::String(tray->Find("LimitLoadToSessionType")), "Aqua");
  EXPECT_EQ(plist::String(tray->Find("ProcessType")), "Interactive");
}

}  // namespace
}  // namespace halvorix::service
