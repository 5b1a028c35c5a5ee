/*
 * Runs the client's operations against a local HTTP server whose handlers return canned answers. A
 * test sets the status and JSON, calls the client, then checks the decoded record or the exact
 * error text, and in places the recorded requests. Handlers read the answer when a request
 * arrives, so one server and client can serve several calls in a row. Error texts compared in full
 * pass through a helper that also looks for token text in them.
 */
#include <gtest/gtest.h>

#include "base/quote.h"
#include "build_config.h"
#include "client/client.h"
#include "client/test_server.h"

namespace halvorix::client {
namespace {

using testing::MustNew;
using testing::Reply;
using testing::TestServer;

// Both tokens contain SECRET, the marker that ErrorText searches for. A new token constant needs
// the same marker, or a leak of it would go unnoticed.
constexpr const char* kEnrolToken = "hxe1_SECRET-ENROL-77";
constexpr const char* kDeviceToken = "hxd1_SECRET-DEVICE-88";

// Returns the text for comparison and, on the way, fails the test if a token has found its way
// into it. EXPECT rather than ASSERT lets the caller's own comparison still run.
std::string ErrorText(const Error& err) {
  EXPECT_EQ(err.Text().find("SECRET"), std::string::npos) << err.Text();
  return err.Text();
}

// Filled by position, so the values must follow the field order of EnrolDevice. They come back in
// the request body expected below.
const EnrolDevice kDevice{"mac-1", "macos", "macOS", "14.5", "Mac14,2", "C02XYZ", "0.6.0"};

// An enrolment service whose answer the test chooses.
struct EnrolService {
  TestServer server;
  int status = 201;
  std::string answer;
  EnrolService() {
    // The handler captures this and reads status and answer on each request, so a test may change
    // them between calls. For the same reason the object has to stay where it was built.
    server.Routes()->Post("/api/v1/agents/enrol", [this](const httplib::Request&, httplib::Response& res) {
      Reply(res, status, answer);
    });
  }
};

TEST(Enrol, SendsTheDeviceAndReadsTheAnswer) {
  EnrolService service;
  // The report path differs from the default and the interval is not zero, so neither check below
  // can pass on a value that was never read.
  service.answer = R"({"device_id":"dev-9","device_token":"hxd1_new","workspace":{"id":3,"name":"Acme"},)"
                   R"("report_path":"/api/v1/agents/report/dev-9","report_every_seconds":3600})";
  auto enrolled = MustNew(service.server.URL()).Enrol(Context::Background(), kEnrolToken, kDevice);
  ASSERT_TRUE(enrolled) << enrolled.error().Text();
  EXPECT_EQ(enrolled->DeviceID, "dev-9");
  EXPECT_EQ(enrolled->DeviceToken, "hxd1_new");
  EXPECT_EQ(enrolled->Workspace.ID, 3);
  EXPECT_EQ(enrolled->Workspace.Name, "Acme");
  EXPECT_EQ(enrolled->ReportPath, "/api/v1/agents/report/dev-9");
  EXPECT_EQ(enrolled->ReportEverySeconds, 3600);

  // Exactly one request also shows that enrolling makes no second call, even though the answer
  // names a report path.
  const auto seen = service.server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Get("Authorization"), std::string("Bearer ") + kEnrolToken);
  // Compared as text, not as parsed JSON, so this also fixes the key order and the absence of
  // spaces. The keys stand in the order in which ToJson adds them.
  EXPECT_EQ(seen[0].body,
            R"({"device":{"hostname":"mac-1","os_family":"macos","os_name":"macOS","os_version":"14.5",)"
            R"("model":"Mac14,2","serial_number":"C02XYZ","agent_version":"0.6.0"}})");
}

TEST(Enrol, AnswerChecks) {
  // Taken from the build settings, so the good rows stay good when the prefix changes. The rows
  // are built from it at run time.
  const std::string prefix = build::kDeviceTokenPrefix;
  struct Case {
    int status;
    std::string answer;
    std::string error;       // empty: success
    std::string reportPath;  // on success
  };
  const std::string missing = "Halvorix's enrolment answer is missing the device token";
  // A missing report_path and an empty one both end at the default. "abcd_x" is long enough, with
  // six characters, and fails on its prefix; four characters of the real prefix fall below the
  // minimum of five. "/api/v1/../admin" starts correctly and is refused for its "..". The 200 rows
  // carry a good record or an error object, and neither counts as an enrolment.
  const Case cases[] = {
      {201, R"({"device_id":"d","device_token":")" + prefix + R"("})", "", "/api/v1/agents/report"},
      {201, R"({"device_id":"d","device_token":")" + prefix + R"(x","report_path":""})", "", "/api/v1/agents/report"},
      {201, R"({"device_id":"d","device_token":"abcd_x"})", missing, ""},
      {201, R"({"device_id":"d","device_token":")" + prefix.substr(0, 4) + R"("})", missing, ""},
      {201, R"({"device_id":"d"})", missing, ""},
      {201, R"({"device_token":")" + prefix + R"(x"})", missing, ""},
      {201, R"({"device_id":"d","device_token":")" + prefix + R"(x","report_path":"/reports"})",
       R"(unexpected report path "/reports" from Halvorix)", ""},
      {201, R"({"device_id":"d","device_token":")" + prefix + R"(x","report_path":"/api/v1/../admin"})",
       R"(unexpected report path "/api/v1/../admin" from Halvorix)", ""},
      {200, R"({"device_id":"d","device_token":")" + prefix + R"(x"})", "Halvorix answered HTTP 200", ""},
      {200, R"({"error":{"code":"odd","message":"Use 201"}})", "Halvorix refused (200 odd): Use 201", ""},
      {403, R"({"error":{"code":"token_expired","message":"The enrolment token has expired"}})",
       "Halvorix refused (403 token_expired): The enrolment token has expired", ""},
      {201, R"({"device_id":7})", "Halvorix's answer was not the JSON expected: json: device_id is number, not a string",
       ""},
  };
  // One service and one client serve the whole table; only the status and the answer change from
  // row to row.
  EnrolService service;
  const Client client = MustNew(service.server.URL());
  for (const Case& c : cases) {
    service.status = c.status;
    service.answer = c.answer;
    auto enrolled = client.Enrol(Context::Background(), kEnrolToken, kDevice);
    if (c.error.empty()) {
      ASSERT_TRUE(enrolled) << c.answer << ": " << enrolled.error().Text();
      EXPECT_EQ(enrolled->ReportPath, c.reportPath);
    } else {
      ASSERT_FALSE(enrolled) << c.answer;
      EXPECT_EQ(ErrorText(enrolled.error()), c.error) << c.answer;
      // An APIError is expected just when the status is wrong. With 201 the failure comes from
      // reading or checking the body, as for {"device_id":7}, and callers must be able to tell the
      // two apart.
      EXPECT_EQ(errors::As<APIError>(enrolled.error()) != nullptr, c.status != 201) << c.answer;
    }
  }
}

TEST(Report, PostsTheReportToTheGivenPath) {
  TestServer server;
  int status = 202;
  std::string answer;
  // The lambda captures by reference, so the assignments to status and answer further down change
  // what the next call receives.
  server.Routes()->Post("/api/v1/agents/report", [&](const httplib::Request&, httplib::Response& res) {
    Reply(res, status, answer);
  });
  const Client client = MustNew(server.URL());
  const Json report = Json::parse(R"({"schema":"halvorix.agent.device-report/v1","device":{"hostname":"mac-1"}})");

  answer = R"({"accepted":true,"device_id":"dev-9","next_report_in_seconds":7200})";
  auto accepted = client.Report(Context::Background(), "/api/v1/agents/report", kDeviceToken, report);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_TRUE(accepted->Accepted);
  EXPECT_EQ(accepted->DeviceID, "dev-9");
  EXPECT_EQ(accepted->NextReportInSeconds, 7200);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The report is sent as the bare document with no wrapper, unlike the enrolment, which puts the
  // device under a "device" key.
  EXPECT_EQ(seen[0].body, EncodeCompact(report));
  EXPECT_EQ(seen[0].body.find('\n'), std::string::npos);
  EXPECT_EQ(seen[0].Get("Authorization"), std::string("Bearer ") + kDeviceToken);
  EXPECT_EQ(seen[0].Get("Content-Type"), "application/json");

  // "accepted" false still counts: the status makes the delivery.
  answer = R"({"accepted":false})";
  accepted = client.Report(Context::Background(), "/api/v1/agents/report", kDeviceToken, report);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_FALSE(accepted->Accepted);
  // The answer has no interval, so the field keeps its zero, which means that no new interval was
  // given.
  EXPECT_EQ(accepted->NextReportInSeconds, 0);

  status = 401;
  answer = R"({"error":{"code":"unauthorized","message":"Unknown device"}})";
  accepted = client.Report(Context::Background(), "/api/v1/agents/report", kDeviceToken, report);
  ASSERT_FALSE(accepted);
  // The caller finds the APIError inside the general error and asks it whether the device must
  // enrol again; a 401 with code "unauthorized" has to say yes.
  const APIError* api = errors::As<APIError>(accepted.error());
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(api->NeedsEnrolment());
  EXPECT_EQ(ErrorText(accepted.error()), "Halvorix refused (401 unauthorized): Unknown device");
}

TEST(Report, BadPathsSendNothing) {
  TestServer server;
  const Client client = MustNew(server.URL());
  // These break the path rule in different ways: another API version, a "..", a query, no path at
  // all, and a host in front. The last one contains "/api/v1/" but does not start with it, so a
  // mere search for that text would let it through.
  for (const char* path : {"/api/v2/report", "/api/v1/../x", "/api/v1/x?y=1", "", "//evil.example/api/v1/x"}) {
    auto accepted = client.Report(Context::Background(), path, kDeviceToken, Json::object());
    ASSERT_FALSE(accepted) << path;
    EXPECT_EQ(ErrorText(accepted.error()), fmt::format("unexpected report path {} from Halvorix", Quote(path)));
    auto scanned = client.SendScan(Context::Background(), path, kDeviceToken, Json::object());
    ASSERT_FALSE(scanned) << path;
    // The wording is the same as for Report, since both operations use checkPath.
    EXPECT_EQ(ErrorText(scanned.error()), fmt::format("unexpected report path {} from Halvorix", Quote(path)));
  }
  // Ten calls were made, two for each of the five paths, and none may reach the server: the check
  // has to come before the request.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(ScannerConfig, ReadsTheSettings) {
  TestServer server;
  std::string answer;
  server.Routes()->Get("/api/v1/agents/scanner", [&](const httplib::Request&, httplib::Response& res) {
    Reply(res, 200, answer);
  });
  const Client client = MustNew(server.URL());

  // "more" is an unknown key and must not make the read fail, so the service can add settings
  // without breaking agents already installed.
  answer = R"({"enabled":true,"subnets":[{"cidr":"192.168.1.0/24","label":"Office"}],"every_hours":12,)"
           R"("scan_requested_at":"2026-12-15T04:07:09Z","scan_path":"/api/v1/agents/scan/ws-3","more":1})";
  auto config = client.ScannerConfig(Context::Background(), kDeviceToken);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_TRUE(config->Enabled);
  ASSERT_EQ(config->Subnets.size(), 1u);
  EXPECT_EQ(config->Subnets[0], (scan::Subnet{"192.168.1.0/24", "Office"}));
  EXPECT_EQ(config->EveryHours, 12);
  ASSERT_TRUE(config->ScanRequestedAt);
  EXPECT_EQ(config->ScanPath, "/api/v1/agents/scan/ws-3");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].Get("Authorization"), std::string("Bearer ") + kDeviceToken);

  // A null time reads as absent, and an empty scan path is replaced by the default before the path
  // is checked.
  answer = R"({"enabled":false,"scan_requested_at":null,"scan_path":""})";
  config = client.ScannerConfig(Context::Background(), kDeviceToken);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_FALSE(config->ScanRequestedAt);
  EXPECT_EQ(config->ScanPath, "/api/v1/agents/scan");

  // The JSON is well formed and the status is right, so this fails only because "/upload" is
  // outside "/api/v1/".
  answer = R"({"enabled":true,"scan_path":"/upload"})";
  config = client.ScannerConfig(Context::Background(), kDeviceToken);
  ASSERT_FALSE(config);
  EXPECT_EQ(ErrorText(config.error()), R"(unexpected report path "/upload" from Halvorix)");

  answer = R"({"enabled":true,"subnets":"10.0.0.0/8"})";
  config = client.ScannerConfig(Context::Background(), kDeviceToken);
  ASSERT_FALSE(config);
  // Only the start is compared, which is the client's own wording; the rest describes the wrong
  // type of "subnets".
  EXPECT_TRUE(ErrorText(config.error()).starts_with("Halvorix's answer was not the JSON expected: "));
}

TEST(SendScan, PostsTheScan) {
  TestServer server;
  server.Routes()->Post("/api/v1/agents/scan", [&](const httplib::Request&, httplib::Response& res) {
    Reply(res, 202, R"({"accepted":true,"scan_id":17,"devices":12,"computers_without_agent":4})");
  });
  // The second route answers with a readable record under the wrong status, so the failure below
  // can come only from the status.
  server.Routes()->Post("/api/v1/agents/scan/created", [&](const httplib::Request&, httplib::Response& res) {
    Reply(res, 201, R"({"accepted":true})");
  });
  const Client client = MustNew(server.URL());
  const Json scan = Json::parse(R"({"schema":"halvorix.agent.network-scan/v1","devices":[]})");
  auto accepted = client.SendScan(Context::Background(), "/api/v1/agents/scan", kDeviceToken, scan);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_TRUE(accepted->Accepted);
  EXPECT_EQ(accepted->ScanID, 17);
  EXPECT_EQ(accepted->Devices, 12);
  // The value arrives as "computers_without_agent"; the field and the JSON key have different
  // names.
  EXPECT_EQ(accepted->Missing, 4);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, EncodeCompact(scan));

  // 201 is not 202.
  accepted = client.SendScan(Context::Background(), "/api/v1/agents/scan/created", kDeviceToken, scan);
  // The result variable is reused, so this also shows that the failure replaced the earlier
  // success.
  ASSERT_FALSE(accepted);
  EXPECT_EQ(ErrorText(accepted.error()), "Halvorix answered HTTP 201");
}

}  // namespace
}  // namespace halvorix::client
