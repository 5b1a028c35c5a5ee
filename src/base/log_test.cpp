// Logger: prefix, UTC time from the injected clock, one sink call per line.
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"

namespace halvorix {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

Time FixedTime() { return Time(sys_days(year(2026) / 12 / 15)) + 4h + 7min + 9s + 999ms; }

TEST(LoggerTest, OneLinePerCall) {
  std::vector<std::string> lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line); }, FixedTime);
  log.Print("started");
  log.Print("already ends\n");
  log.Printf("next attempt in {}", "4h0m0s");
  log.Print("");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "halvorix-agent 2026/12/15 04:07:09 started\n",
                       "halvorix-agent 2026/12/15 04:07:09 already ends\n",
                       "halvorix-agent 2026/12/15 04:07:09 next attempt in 4h0m0s\n",
                       "halvorix-agent 2026/12/15 04:07:09 \n",
                   }));

  std::ostringstream out;
  Logger to_stream = Logger::ToStream(out);
  to_stream.Print("hello");
  EXPECT_TRUE(out.str().starts_with("halvorix-agent 20")) << out.str();
  EXPECT_TRUE(out.str().ends_with(" hello\n")) << out.str();
}

// Texts from outside reach log messages: whatever they hold, one call stays one line, with
// control characters escaped as in error texts and nothing escaped twice.
TEST(LoggerTest, ControlCharactersAreEscapedOnce) {
  struct Case {
    std::string message;
    std::string logged;  // after the time
  };
  const Case cases[] = {
      {"scanner: scanning 10.0.0.0/24\nhalvorix-agent 2026/12/15 04:07:09 scanner: sent 0 devices (schedule)",
       R"(scanner: scanning 10.0.0.0/24\nhalvorix-agent 2026/12/15 04:07:09 scanner: sent 0 devices (schedule))"},
      {"enrolled in \x1b[2J\x1b]0;owned\x07 now", R"(enrolled in \x1b[2J\x1b]0;owned\a now)"},
      {"two breaks\n\n", R"(two breaks\n)"},
      {"windows line\r\n", R"(windows line\r)"},
      {"tab\there, nul \0x"s, R"(tab\there, nul \x00x)"},
      {"bad \xff byte, C1 \u009b, hidden \u202e", R"(bad \xff byte, C1 \u009b, hidden \u202e)"},
      {"could not read \"a\\nb\": no such file", "could not read \"a\\nb\": no such file"},
      {"Caf\u00e9 \u65e5\u672c", "Caf\u00e9 \u65e5\u672c"},
  };
  std::vector<std::string> lines;
  Logger log([&](std::string_view line) { lines.emplace_back(line); }, FixedTime);
  for (const Case& c : cases) log.Print(c.message);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "halvorix-agent 2026/12/15 04:07:09 " + cases[i].logged + "\n");
    EXPECT_EQ(lines[i].find('\n'), lines[i].size() - 1) << lines[i];
  }
}

TEST(LoggerTest, ThreadsDoNotInterleave) {
  std::string all;
  std::mutex check;
  int concurrent = 0, max_concurrent = 0;
  Logger log(
      [&](std::string_view line) {
        {
          std::lock_guard lock(check);
          max_concurrent = std::max(max_concurrent, ++concurrent);
        }
        for (char c : line) all.push_back(c);  // unguarded: the logger must serialise sinks
        std::lock_guard lock(check);
        --concurrent;
      },
      FixedTime);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Printf("thread {} line {}", t, i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(max_concurrent, 1);
  std::istringstream in(all);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(line.starts_with("halvorix-agent 2026/12/15 04:07:09 thread ")) << line;
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace halvorix
