#include "config/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/store.h"
#include "base/testing/temp_dir.h"
#include "base/testing/time_at.h"

namespace halvorix::config {
namespace {

using ::halvorix::testing::ModeOf;
using ::halvorix::testing::NamesWithPrefix;
using ::halvorix::testing::ReadAll;
using ::halvorix::testing::ScopedUmask;
using ::halvorix::testing::TempDir;
using ::halvorix::testing::WriteAll;
using ::testing::StartsWith;

using ::halvorix::testing::At;

class ScannerStoreTest : public ::testing::Test {
 protected:
  ScopedUmask mask_{022};
  TempDir tmp_;
  Store store_{tmp_ / "Agent", false};
  std::string Path() const { return store_.Dir + "/scanner.json"; }
};

TEST_F(ScannerStoreTest, MissingFileIsTheAllZeroRecord) {
  auto s = store_.Scanner();
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_FALSE(s->Enabled);
  EXPECT_FALSE(s->ChangedAt);
  EXPECT_FALSE(s->LastScanStartedAt);
  EXPECT_FALSE(s->LastScanSentAt);
  EXPECT_FALSE(s->LastRequestHandled);
  EXPECT_EQ(s->LastScanDevices, 0);

  std::filesystem::create_directories(store_.Dir);
  WriteAll(Path(), "{}");
  s = store_.Scanner();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->Enabled);
  EXPECT_FALSE(s->ChangedAt);
}

TEST_F(ScannerStoreTest, SwitchedOnWritesOnlyTheSwitchFields) {
  Scanner s;
  s.Enabled = true;
  s.ChangedAt = At("2026-03-05T14:07:09.731Z");
  s.ChangedBy = "anna";
  ASSERT_TRUE(store_.SaveScanner(s));
  EXPECT_EQ(ReadAll(Path()),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"changed_at\": \"2026-03-05T14:07:09Z\",\n"
            "  \"changed_by\": \"anna\"\n"
            "}\n");
  EXPECT_EQ(ModeOf(Path()), 0600);
  EXPECT_EQ(ModeOf(store_.Dir), 0700);
  EXPECT_THAT(NamesWithPrefix(store_.Dir, ".tmp-"), ::testing::IsEmpty());

  ASSERT_TRUE(store_.SaveScanner(Scanner{}));
  EXPECT_EQ(ReadAll(Path()), "{\n  \"enabled\": false\n}\n");
}

TEST_F(ScannerStoreTest, FullRecordKeepsOrderAndTheServiceTimeAsReceived) {
  Scanner s;
  s.Enabled = true;
  s.ChangedAt = At("2026-03-05T14:07:09Z");
  s.ChangedBy = "root";
  s.LastScanStartedAt = At("2026-03-06T01:00:00.25Z");
  s.LastScanSentAt = At("2026-03-06T01:02:03Z");
  s.LastScanDevices = 17;
  s.LastScanError = "no subnets";
  s.LastRequestHandled = ParseRFC3339("2026-03-06T02:00:00.123450+01:00").value();
  ASSERT_TRUE(store_.SaveScanner(s));
  EXPECT_EQ(ReadAll(Path()),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"changed_at\": \"2026-03-05T14:07:09Z\",\n"
            "  \"changed_by\": \"root\",\n"
            "  \"last_scan_started_at\": \"2026-03-06T01:00:00Z\",\n"
            "  \"last_scan_sent_at\": \"2026-03-06T01:02:03Z\",\n"
            "  \"last_scan_devices\": 17,\n"
            "  \"last_scan_error\": \"no subnets\",\n"
            "  \"last_request_handled\": \"2026-03-06T02:00:00.123450+01:00\"\n"
            "}\n");
  auto loaded = store_.Scanner();
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_TRUE(loaded->Enabled);
  EXPECT_EQ(loaded->ChangedBy, "root");
  EXPECT_EQ(loaded->LastScanStartedAt, At("2026-03-06T01:00:00Z"));
  EXPECT_EQ(loaded->LastScanDevices, 17);
  EXPECT_EQ(loaded->LastScanError, "no subnets");
  ASSERT_TRUE(loaded->LastRequestHandled);
  EXPECT_EQ(loaded->LastRequestHandled->time, s.LastRequestHandled->time);
  EXPECT_EQ(loaded->LastRequestHandled->offset, std::chrono::hours(1));
  EXPECT_EQ(loaded->LastRequestHandled->text, "2026-03-06T02:00:00.123450+01:00");
}

TEST_F(ScannerStoreTest, DamagedFilesNameThePath) {
  std::filesystem::create_directories(store_.Dir);
  for (const char* content : {"", "{\n  \"enabled\": tr", "[]", R"({"enabled": "yes"})",
                              R"({"last_request_handled": "soon"})"}) {
    WriteAll(Path(), content);
    auto s = store_.Scanner();
    ASSERT_FALSE(s) << content;
    EXPECT_THAT(s.error().Text(), StartsWith("read " + Path() + ": ")) << content;
  }
  std::filesystem::remove(Path());
  std::filesystem::create_directories(Path());
  auto s = store_.Scanner();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "read " + Path() + ": is a directory");
}

}  // namespace
}  // namespace halvorix::config
