#include "collect/apps.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "collect/tool_fake_test.h"
#include "plist/decode.h"

namespace halvorix::collect {
namespace {

using namespace std::chrono_literals;
using testing::testdata;
using testing::ToolAnswer;
using testing::ToolFake;

std::string info(const std::string& name, const std::string& version, const std::string& id) {
  return "<plist><dict><key>CFBundleName</key><string>" + name +
         "</string><key>CFBundleShortVersionString</key><string>" + version +
         "</string><key>CFBundleIdentifier</key><string>" + id + "</string></dict></plist>";
}

std::string json(const std::vector<report::Software>& list) {
  Json all = Json::array();
  for (const auto& s : list) all.push_back(report::ToJson(s));
  return EncodeCompact(all);
}

TEST(AppFromInfoPlist, NamesVersionsAndIdentifiers) {
  struct Case {
    std::string dict;  // inside of the dict element
    const char* path;
    const char* want;
  } cases[] = {
      {"<key>CFBundleDisplayName</key><string>Display</string><key>CFBundleName</key><string>Name</string>"
       "<key>CFBundleShortVersionString</key><string> 2.1 </string><key>CFBundleVersion</key><string>99</string>"
       "<key>CFBundleIdentifier</key><string>com.example.app</string>",
       "/Applications/X.app",
       R"({"name":"Display","version":"2.1","bundle_id":"com.example.app","scope":"machine"})"},
      {"<key>CFBundleDisplayName</key><string></string><key>CFBundleName</key><string>Name</string>"
       "<key>CFBundleShortVersionString</key><string></string><key>CFBundleVersion</key><string>\n 34 \n</string>",
       "/Applications/X.app", R"({"name":"Name","version":"34","scope":"machine"})"},
      {"<key>CFBundleName</key><integer>3</integer><key>CFBundleVersion</key><integer>7</integer>"
       "<key>CFBundleIdentifier</key><true/>",
       "/Applications/Utilities/Disk Helper.app", R"({"name":"Disk Helper","scope":"machine"})"},
      {"", "/Users/anna/Applications/Tool.app", R"({"name":"Tool","scope":"machine"})"},
      // Only blanks: kept here, dropped later by the driver's clean-up.
      {"<key>CFBundleDisplayName</key><string>   </string>", "/Applications/X.app",
       R"({"name":"   ","scope":"machine"})"},
  };
  for (const auto& c : cases) {
    auto v = plist::Decode("<plist><dict>" + c.dict + "</dict></plist>");
    ASSERT_TRUE(v && v->AsDict()) << c.dict;
    EXPECT_EQ(EncodeCompact(report::ToJson(appFromInfoPlist(*v->AsDict(), c.path, "machine"))), c.want) << c.dict;
  }
  auto applet = plist::Decode(testdata("plist-app-info-scripteditor-applet.xml"));
  ASSERT_TRUE(applet);
  EXPECT_EQ(EncodeCompact(report::ToJson(appFromInfoPlist(*applet->AsDict(), "/Applications/Intelihide.app", "user"))),
            R"({"name":"Intelihide","version":"1.0","bundle_id":"com.apple.ScriptEditor.id.Intelihide","scope":"user"})");
}

TEST(CollectApps, PlacesScopesAndNestedBundles) {
  ToolFake os;
  os.globs["/Applications/*.app"] = {"/Applications/Alpha.app", "/Applications/Zeta.app"};
  os.globs["/Applications/*/*.app"] = {"/Applications/Alpha.app/Helper.app", "/Applications/Utilities/Tool.app"};
  os.globs["/Users/*/Applications/*.app"] = {"/Users/anna/Applications/Mine.app"};
  os.plist("/Applications/Alpha.app/Contents/Info.plist", info("Alpha", "1", "a"));
  os.plist("/Applications/Zeta.app/Contents/Info.plist", info("Zeta", "2", "z"));
  os.plist("/Applications/Alpha.app/Helper.app/Contents/Info.plist", info("Helper", "1", "h"));
  os.plist("/Applications/Utilities/Tool.app/Contents/Info.plist", info("Tool", "3", "t"));
  os.plist("/Users/anna/Applications/Mine.app/Contents/Info.plist", info("Mine", "4", "m"));

  auto jobs = appJobs(os).jobs;
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[2].path, "/Applications/Utilities/Tool.app");
  EXPECT_EQ(jobs[3].scope, "user");

  collector c(os);
  EXPECT_EQ(json(collectApps(Context::Background(), c)),
            R"([{"name":"Alpha","version":"1","bundle_id":"a","scope":"machine"},)"
            R"({"name":"Zeta","version":"2","bundle_id":"z","scope":"machine"},)"
            R"({"name":"Tool","version":"3","bundle_id":"t","scope":"machine"},)"
            R"({"name":"Mine","version":"4","bundle_id":"m","scope":"user"}])");
  EXPECT_TRUE(c.r.Problems.empty());
}

TEST(CollectApps, UnreadableBundlesAreLeftOutQuietlyAndOrderIsKept) {
  ToolFake os;
  std::vector<std::string> bundles;
  for (int i = 0; i < 30; ++i) bundles.push_back("/Applications/App" + std::to_string(100 + i) + ".app");
  os.globs["/Applications/*.app"] = bundles;
  os.glob_errors.insert("/Applications/*/*.app");
  for (int i = 0; i < 30; ++i) {
    const std::string plist = bundles[i] + "/Contents/Info.plist";
    switch (i % 5) {
      case 0: os.plist(plist, info("App" + std::to_string(100 + i), "1", "id")); break;
      case 1: break;  // no Info.plist
      case 2: os.plist(plist, "<plist><array/></plist>"); break;  // not a map
      case 3: os.plist(plist, "<plist><dict><key>a</key>"); break;  // cut short
      case 4:
        os.files.insert(plist);
        os.tool("/usr/bin/plutil -convert xml1 -o - " + plist, {"", "damaged", 1});
        break;
    }
  }
  collector c(os);
  auto apps = collectApps(Context::Background(), c);
  ASSERT_EQ(apps.size(), 6u);
  for (std::size_t k = 0; k < apps.size(); ++k) EXPECT_EQ(apps[k].Name, "App" + std::to_string(100 + 5 * k));
  EXPECT_TRUE(c.r.Problems.empty());
}

TEST(CollectApps, AtMostEightConversionsAtOnce) {
  ToolFake os;
  std::vector<std::string> bundles;
  for (int i = 0; i < 40; ++i) bundles.push_back("/Applications/A" + std::to_string(i) + ".app");
  os.globs["/Applications/*.app"] = bundles;
  for (const auto& b : bundles) {
    os.plist(b + "/Contents/Info.plist", info(b.substr(14), "1", "id"));
    os.tools["/usr/bin/plutil -convert xml1 -o - " + b + "/Contents/Info.plist"].delay = 20ms;
  }
  collector c(os);
  auto apps = collectApps(Context::Background(), c);
  EXPECT_EQ(apps.size(), 40u);
  EXPECT_LE(os.maxConcurrentPlutil(), 8);
  EXPECT_GT(os.maxConcurrentPlutil(), 1);
}

TEST(CollectApps, CancelledRunDropsEveryBundlePromptly) {
  ToolFake os;
  std::vector<std::string> bundles;
  for (int i = 0; i < 64; ++i) bundles.push_back("/Applications/A" + std::to_string(i) + ".app");
  os.globs["/Applications/*.app"] = bundles;
  for (const auto& b : bundles) {
    os.plist(b + "/Contents/Info.plist", info("A", "1", "id"));
    os.tools["/usr/bin/plutil -convert xml1 -o - " + b + "/Contents/Info.plist"].hang = true;
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  ScopedCancel release(cancel);
  collector c(os);
  const auto start = std::chrono::steady_clock::now();
  auto apps = collectApps(ctx, c);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(apps.empty());
  ASSERT_EQ(c.r.Problems.size(), 1u);
  EXPECT_EQ(c.r.Problems[0].Area, "platform");
  EXPECT_EQ(c.r.Problems[0].Message, "applications: 64 of 64 bundles not read: context deadline exceeded");
}

// Any user can fill their own Applications folder with bundles whose Info.plist is a FIFO (which
// would hold the converter until its time-out) or a link. Only regular files are converted, at
// most kUserAppsPerFolder bundles of one user's folder are read, and the bound shows as a problem.
TEST(CollectApps, HostileUserFolderCannotStallTheRun) {
  ToolFake os;
  std::vector<std::string> mallory, anna;
  for (int i = 0; i < 200; ++i) mallory.push_back("/Users/mallory/Applications/F" + std::to_string(1000 + i) + ".app");
  anna = {"/Users/anna/Applications/Mine.app"};
  std::vector<std::string> users = anna;
  users.insert(users.end(), mallory.begin(), mallory.end());
  os.globs["/Users/*/Applications/*.app"] = users;
  os.plist("/Users/anna/Applications/Mine.app/Contents/Info.plist", info("Mine", "4", "m"));
  for (const auto& b : mallory) {
    const std::string plist = b + "/Contents/Info.plist";
    os.special_files.insert(plist);
    os.tools["/usr/bin/plutil -convert xml1 -o - " + plist].hang = true;  // a FIFO never answers
  }
  // One regular bundle among them is read like any other.
  os.special_files.erase(mallory[3] + "/Contents/Info.plist");
  os.plist(mallory[3] + "/Contents/Info.plist", info("Real", "1", "r"));

  const AppJobs found = appJobs(os);
  EXPECT_EQ(found.jobs.size(), 1 + kUserAppsPerFolder);
  EXPECT_EQ(found.crowded, std::vector<std::string>{"/Users/mallory/Applications"});

  collector c(os);
  auto apps = collectApps(Context::Background(), c);
  EXPECT_EQ(json(apps), R"([{"name":"Mine","version":"4","bundle_id":"m","scope":"user"},)"
                        R"({"name":"Real","version":"1","bundle_id":"r","scope":"user"}])");
  for (const auto& call : os.calls()) EXPECT_EQ(call.find("/Users/mallory/Applications/F1000"), std::string::npos);
  EXPECT_EQ(os.calls().size(), 2u) << "only the two regular Info.plist files were converted";
  ASSERT_EQ(c.r.Problems.size(), 1u);
  EXPECT_EQ(c.r.Problems[0].Area, "platform");
  EXPECT_EQ(c.r.Problems[0].Message,
            "applications: more than 100 bundles in /Users/mallory/Applications; only the first 100 were read");
}

}  // namespace
}  // namespace halvorix::collect
