/*
 * Checks the JSON forms of the client's records without a server. Device records are encoded and
 * compared as text, while answers are parsed from literals and passed to the readers. Together the
 * cases fix how lenient the readers are: unknown keys, missing keys and null are accepted, and a
 * value of the wrong type is not.
 */
#include "client/records.h"

#include <gtest/gtest.h>

namespace halvorix::client {
namespace {

// A literal that does not parse is reported here and replaced by a default document, so the test
// carries on instead of reading an empty result.
JsonDoc Parse(const char* text) {
  auto json = ParseJson(text);
  EXPECT_TRUE(json) << text;
  return json ? *json : JsonDoc();
}

TEST(EnrolDeviceJson, OptionalFieldsLeftOutWhenEmpty) {
  // The first case leaves out the five optional keys; the second shows that the host name and
  // system family stay as empty strings. Text comparison fixes the key order too.
  EXPECT_EQ(EncodeCompact(ToJson(EnrolDevice{"mac-1", "macos", "", "", "", "", ""})),
            R"({"hostname":"mac-1","os_family":"macos"})");
  EXPECT_EQ(EncodeCompact(ToJson(EnrolDevice{"", "", "macOS", "14.5", "Mac14,2", "C02XYZ", "0.6.0"})),
            R"({"hostname":"","os_family":"","os_name":"macOS","os_version":"14.5","model":"Mac14,2",)"
            R"("serial_number":"C02XYZ","agent_version":"0.6.0"})");
}

TEST(RecordsJson, EnrolledReadsAllFields) {
  // Unknown keys stand both at the top and inside the workspace, and neither may disturb the read.
  auto enrolled = EnrolledFromJson(Parse(R"({"device_id":"d-1","device_token":"hxd1_abc","workspace":{"id":42,
      "name":"Acme","extra":true},"report_path":"/api/v1/agents/report","report_every_seconds":14400,"unknown":[1]})"));
  ASSERT_TRUE(enrolled) << enrolled.error().Text();
  EXPECT_EQ(enrolled->DeviceID, "d-1");
  EXPECT_EQ(enrolled->DeviceToken, "hxd1_abc");
  EXPECT_EQ(enrolled->Workspace.ID, 42);
  EXPECT_EQ(enrolled->Workspace.Name, "Acme");
  EXPECT_EQ(enrolled->ReportPath, "/api/v1/agents/report");
  EXPECT_EQ(enrolled->ReportEverySeconds, 14400);
}

TEST(RecordsJson, ScannerConfig) {
  auto config = ScannerConfigFromJson(Parse(R"({"enabled":true,"subnets":[{"cidr":"192.168.1.0/24","label":"HQ"},
      {"cidr":"10.0.0.7"}],"every_hours":24,"scan_requested_at":"2026-12-15T04:07:09Z","scan_path":"/api/v1/s"})"));
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_TRUE(config->Enabled);
  ASSERT_EQ(config->Subnets.size(), 2u);
  EXPECT_EQ(config->Subnets[0], (scan::Subnet{"192.168.1.0/24", "HQ"}));
  // A subnet without a label gets an empty one, and a single address without a prefix length is
  // accepted and kept as written.
  EXPECT_EQ(config->Subnets[1], (scan::Subnet{"10.0.0.7", ""}));
  EXPECT_EQ(config->EveryHours, 24);
  ASSERT_TRUE(config->ScanRequestedAt);
  EXPECT_EQ(FormatRFC3339(config->ScanRequestedAt->time), "2026-12-15T04:07:09Z");
  EXPECT_EQ(config->ScanRequestedAt->text, "2026-12-15T04:07:09Z");
  EXPECT_EQ(config->ScanPath, "/api/v1/s");

  // Null for the list and for the time behaves like a missing key: no subnets and no requested
  // scan.
  auto empty = ScannerConfigFromJson(Parse(R"({"scan_requested_at":null,"subnets":null})"));
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_FALSE(empty->ScanRequestedAt);
  EXPECT_TRUE(empty->Subnets.empty());
}

TEST(RecordsJson, ScanRequestTimeKeptAsReceived) {
  // These spellings would change if the time were parsed and formatted again: offsets, trailing
  // zeros in the fraction, and "+00:00" in place of "Z". The third is 04:07:09.1 on the 15th in
  // UTC although its own date is the 14th.
  for (const char* text : {"2026-12-15T05:07:09.500+01:00", "2026-12-15T04:07:09.000000000Z",
                           "2026-12-14T23:07:09.1-05:00", "2026-12-15T04:07:09+00:00"}) {
    Json answer = Json::object();
    answer["scan_requested_at"] = text;
    auto config = ScannerConfigFromJson(answer);
    ASSERT_TRUE(config) << text << ": " << config.error().Text();
    ASSERT_TRUE(config->ScanRequestedAt) << text;
    // The text must come back character for character, while the time beside it holds the parsed
    // moment.
    EXPECT_EQ(config->ScanRequestedAt->text, text);
    EXPECT_EQ(config->ScanRequestedAt->time, ParseRFC3339(text)->time) << text;
  }
}

TEST(RecordsJson, NullAnswerIsTheZeroRecord) {
  // A bare null is a valid answer to the readers. Refusing an enrolment without a token is the
  // work of Client::Enrol.
  const Json null = Parse("null");
  auto enrolled = EnrolledFromJson(null);
  ASSERT_TRUE(enrolled) << enrolled.error().Text();
  EXPECT_EQ(enrolled->DeviceToken, "");
  EXPECT_EQ(enrolled->Workspace.ID, 0);
  auto accepted = AcceptedFromJson(null);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_FALSE(accepted->Accepted);
  EXPECT_EQ(accepted->NextReportInSeconds, 0);
  auto config = ScannerConfigFromJson(null);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_FALSE(config->Enabled);
  EXPECT_FALSE(config->ScanRequestedAt);
  EXPECT_TRUE(config->Subnets.empty());
  auto scan = ScanAcceptedFromJson(null);
  ASSERT_TRUE(scan) << scan.error().Text();
  EXPECT_FALSE(scan->Accepted);
  EXPECT_EQ(scan->Devices, 0);
}

TEST(RecordsJson, WrongShapesFail) {
  // Covers a wrong type in a plain field, in a nested value and at the top level. Numbers in
  // quotes are not converted, so "60" fails as an interval.
  EXPECT_FALSE(EnrolledFromJson(Parse(R"({"device_token":5})")));
  EXPECT_FALSE(EnrolledFromJson(Parse(R"({"workspace":"Acme"})")));
  EXPECT_FALSE(EnrolledFromJson(Parse(R"([])")));
  EXPECT_FALSE(AcceptedFromJson(Parse(R"({"accepted":"yes"})")));
  EXPECT_FALSE(AcceptedFromJson(Parse(R"({"next_report_in_seconds":"60"})")));
  EXPECT_FALSE(AcceptedFromJson(Parse(R"("accepted")")));
  EXPECT_FALSE(ScannerConfigFromJson(Parse(R"({"subnets":{"cidr":"10.0.0.0/8"}})")));
  // The list itself is fine here; its element is a string where an object is needed, and that
  // fails the whole read.
  EXPECT_FALSE(ScannerConfigFromJson(Parse(R"({"subnets":["10.0.0.0/8"]})")));
  // The type is right, but the text is not a time, which fails instead of reading as absent.
  EXPECT_FALSE(ScannerConfigFromJson(Parse(R"({"scan_requested_at":"yesterday"})")));
  // A fraction is refused rather than cut down to 1.
  EXPECT_FALSE(ScanAcceptedFromJson(Parse(R"({"devices":1.5})")));
  EXPECT_FALSE(ScanAcceptedFromJson(Parse("true")));
  // Zero and true are not treated like null: only null stands for an empty record.
  EXPECT_FALSE(ScannerConfigFromJson(Parse("0")));
}

}  // namespace
}  // namespace halvorix::client
