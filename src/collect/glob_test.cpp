#include "collect/glob.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace halvorix::collect {
namespace {

TEST(GlobPaths, MatchesPerElementIncludingHiddenNamesAndSorts) {
  halvorix::testing::TempDir temp;
  const std::string& root = temp.Path();
  for (const char* dir : {"Zed.app", "Alpha.app", ".Hidden.app", "Tools/Inner.app", "Tools/Inner.app/Nested.app",
                          "notes", "Other/Deep/Far.app"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  std::ofstream(root + "/File.app") << "a file named like a bundle";

  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  } cases[] = {
      {root + "/*.app", {root + "/.Hidden.app", root + "/Alpha.app", root + "/File.app", root + "/Zed.app"}},
      {root + "/*/*.app", {root + "/Tools/Inner.app"}},
      {root + "/Tools/*.app/*.app", {root + "/Tools/Inner.app/Nested.app"}},
      {root + "/missing/*.app", {}},
      {root + "/notes", {root + "/notes"}},
      {root + "/nothing", {}},
  };
  for (const auto& c : cases) {
    auto got = GlobPaths(c.pattern);
    ASSERT_TRUE(got) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern;
  }
}

}  // namespace
}  // namespace halvorix::collect
