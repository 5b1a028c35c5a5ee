// A kill at any moment of a write leaves a status file that reads as one complete record.
#include <gtest/gtest.h>

#include "base/testing/kill_loop.h"
#include "base/testing/temp_dir.h"
#include "status/status.h"

namespace halvorix::status {
namespace {

Status RecordFor(long n) {
  Status s;
  s.State = n % 2 ? "ok" : "error";
  s.Version = "0.6.0";
  s.PID = n;
  s.Server = "https://h.example";
  s.Workspace = std::string(1000 + n % 300, static_cast<char>('a' + n % 26));
  s.DeviceID = "device-" + std::to_string(n);
  s.LastError = std::string(n % 5 * 200, 'e');
  s.UpdatedAt = Time(std::chrono::seconds(1'800'000'000 + n));
  return s;
}

TEST(CrashTest, StatusJsonIsAlwaysWholeAfterAKill) {
  halvorix::testing::TempDir tmp;
  const std::string path = tmp / "Halvorix/Status/status.json";
  const std::string problem = halvorix::testing::KillWhileWriting(
      300, [&](long i) { return static_cast<bool>(Write(path, RecordFor(i))); },
      [&]() -> std::string {
        const ReadResult got = Read({path});
        if (!got.status) return got.err.Text();
        const Status want = RecordFor(static_cast<long>(got.status->PID));
        if (got.status->State != want.State || got.status->Workspace != want.Workspace ||
            got.status->DeviceID != want.DeviceID || got.status->LastError != want.LastError ||
            got.status->UpdatedAt != want.UpdatedAt) {
          return "status.json mixes two versions";
        }
        return "";
      });
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace halvorix::status
