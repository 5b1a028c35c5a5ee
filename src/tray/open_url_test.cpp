#include "tray/open_url.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"

namespace halvorix::tray {
namespace {

using testing::TempDir;

// Polls cond every 10 ms for up to a minute: long enough for a very busy machine.
bool waitFor(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// An opener that writes how many arguments it got and the first one, then exits.
std::string writeOpener(const TempDir& dir) {
  const std::string path = dir / "opener";
  testing::WriteAll(path, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(OpenURLTest, WebAddressesAreOpenedAsTheOnlyArgument) {
  for (const std::string address : {"https://app.halvorix.com", "http://127.0.0.1:8080/a b?c=$(id)"}) {
    SCOPED_TRACE(address);
    TempDir dir;
    const std::string opener = writeOpener(dir);
    const auto child = openURL(address, opener);
    if (address.find(' ') != std::string::npos) {
      EXPECT_FALSE(child.has_value());  // blanks are no part of a web address
      continue;
    }
    ASSERT_TRUE(child.has_value());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(opener + ".out"); }));
    EXPECT_EQ(testing::ReadAll(opener + ".out"), "1|" + address);
  }
}

TEST(OpenURLTest, ArgumentIsNeverSeenByAShell) {
  TempDir dir;
  const std::string opener = writeOpener(dir);
  const std::string address = "https://x.example/?q=$(touch${IFS}" + dir.Path() + "/pwned)";
  ASSERT_TRUE(openURL(address, opener).has_value());
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(opener + ".out"); }));
  EXPECT_EQ(testing::ReadAll(opener + ".out"), "1|" + address);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(OpenURLTest, AnythingButHttpIsIgnored) {
  TempDir dir;
  const std::string opener = writeOpener(dir);
  for (const char* address : {"file:///etc/passwd", "", "-a", "/Applications/Calculator.app", "smb://nas/share",
                              "javascript:alert(1)", "x-apple.systempreferences:com.apple.preference"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(openURL(address, opener).has_value());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(opener + ".out"));
}

TEST(OpenURLTest, MissingOpenerIsNoFailure) {
  TempDir dir;
  EXPECT_FALSE(openURL("https://halvorix.com", dir / "no-such-program").has_value());
}

TEST(OpenURLTest, ChildrenAreReaped) {
  TempDir dir;
  const std::string opener = dir / "quick-opener";
  testing::WriteAll(opener, "#!/bin/sh\nexit 0\n");
  ::chmod(opener.c_str(), 0755);
  std::vector<pid_t> children;
  for (int i = 0; i < 5; ++i) {
    const auto child = openURL("https://halvorix.com/download", opener);
    ASSERT_TRUE(child.has_value());
    children.push_back(*child);
  }
  // A zombie still answers the null signal; only a reaped child is gone.
  for (const pid_t child : children) {
    EXPECT_TRUE(waitFor([child] { return ::kill(child, 0) != 0 && errno == ESRCH; })) << "child " << child;
  }
}

TEST(OpenURLTest, DefaultOpenerByPlatform) {
#if defined(__APPLE__)
  EXPECT_EQ(defaultOpener(), "/usr/bin/open");
#else
  EXPECT_EQ(defaultOpener(), "/usr/bin/xdg-open");
#endif
}

}  // namespace
}  // namespace halvorix::tray
