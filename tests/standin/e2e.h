// The end-to-end fixture: a stand-in service on 127.0.0.1, a temporary home and enrolment folder,
// and the real halvorix-agent run as a separate process against them.
//
// Every token the stand-in issues carries a recognisable marker. Everything the agent prints and
// every file it leaves in the enrolment folder (but the two that must hold a token) is searched
// for the tokens and the marker; a find fails the test, and the text is masked before any
// assertion can print it, so the test's own output stays free of tokens as well.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent_process.h"
#include "base/testing/temp_dir.h"
#include "standin.h"

namespace halvorix::e2e {

inline constexpr const char* kMarker = "LEAKPROBE";

using namespace std::chrono_literals;
using halvorix::testing::Exists;
using halvorix::testing::ReadAll;
using halvorix::testing::WriteAll;

// A user without a home, for the cases that need another user than the test's; only root can
// run the agent as that user.
inline constexpr uid_t kNobody = 65534;
bool CanSwitchUser();

class E2ETest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // The stand-in's settings before it starts; tests may change them in their own SetUp.
  static standin::Settings DefaultSettings();
  standin::Standin& Service() { return *service_; }
  const standin::Standin& Service() const { return *service_; }

  // The enrolment folder handed to every command with -config-dir (not made beforehand).
  std::string Cfg() const { return dir_ / "agent"; }
  std::string Home() const { return dir_ / "home"; }
  std::string Path(const std::string& name) const { return dir_ / name; }

  // Runs the agent to its end (2 minutes at most) with HOME set to Home(); the outputs are
  // searched for tokens and masked.
  Finished Run(const std::vector<std::string>& args, Launch launch = {});
  // Starts the agent for a test that watches or signals it; call Done when it has ended.
  std::unique_ptr<AgentProcess> Start(const std::vector<std::string>& args, Launch launch = {});
  Finished Done(AgentProcess& process, std::chrono::milliseconds timeout);

  // Enrols Cfg() at the stand-in with a fresh token through a token file, without a report.
  void Enrol();
  // A token file holding a fresh enrolment token; returns its path.
  std::string TokenFile();
  // Scripts the stand-in's next enrolment answer with this device id and workspace name.
  void QueueEnrolmentAnswer(const std::string& deviceId, const std::string& workspaceName);

  // The stand-in's requests to path.
  std::vector<standin::Request> RequestsTo(const std::string& path) const;
  // The host name the agent gave in its last enrolment request.
  std::string HostName() const;
  // The last report the stand-in accepted, as JSON.
  Json LastReport() const;
  // "Report sent to "Demo Office" (N programs, M problems).\n" for a report.
  static std::string SentLine(const Json& report);

  // Searches text for tokens; returns it with every token and the marker masked.
  std::string Screen(const std::string& where, const std::string& text);
  // Searches every file below folder except those named in allowed.
  void ScreenFolder(const std::string& folder, const std::vector<std::string>& allowed);

  halvorix::testing::TempDir dir_;
  std::unique_ptr<standin::Standin> service_;
  std::vector<std::string> leaks_;  // where a token was found (never the token itself)
};

std::string Program();

}  // namespace halvorix::e2e
