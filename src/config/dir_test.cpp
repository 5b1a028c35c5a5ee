#include "config/dir.h"

#include <gtest/gtest.h>

namespace halvorix::config {
namespace {

TEST(DefaultDirTest, ChoosesByEffectiveUserAndHome) {
  struct Case {
    uid_t euid;
    const char* home;
    const char* dir;
    bool system;
  };
  const Case cases[] = {
      {0, "/var/root", "/Library/Application Support/Halvorix/Agent", true},
      {0, "", "/Library/Application Support/Halvorix/Agent", true},
      {501, "/Users/anna", "/Users/anna/Library/Application Support/Halvorix/Agent", false},
      {501, "/Users/anna/", "/Users/anna/Library/Application Support/Halvorix/Agent", false},
      {501, "", "", false},
  };
  for (const Case& c : cases) {
    const DefaultDir got = defaultDir(c.euid, c.home);
    EXPECT_EQ(got.Dir, c.dir) << c.euid << " " << c.home;
    EXPECT_EQ(got.System, c.system) << c.euid << " " << c.home;
  }
}

}  // namespace
}  // namespace halvorix::config
