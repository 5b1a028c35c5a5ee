// halvorix-standin: the service's stand-in as a program, for scripts/demo and the idle benchmark.
// It listens on 127.0.0.1 at a port the system picks, writes its address to -port-file, and runs
// until SIGINT or SIGTERM. Control routes on the same port:
//   GET  /_standin/received   what it received, as JSON (tokens are never recorded)
//   POST /_standin/queue      scripted answers (one JSON object or a list; see AnswerFromJson)
//   POST /_standin/revoke     refuse every device token issued so far with 401
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "base/flags.h"
#include "base/fs.h"
#include "build_config.h"
#include "standin.h"
#include "test_ca.h"

namespace {

using halvorix::Result;

// Writes bytes to path through a temporary file and a rename, so a script that polls for the
// file never reads half of it.
Result<void> WriteWhole(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return halvorix::Fail(halvorix::errors::PathError("create", temporary, errno));
  auto written = halvorix::WriteAll(fd, bytes, temporary);
  ::close(fd);
  if (!written) return written;
  if (::rename(temporary.c_str(), path.c_str()) != 0) return halvorix::Fail(halvorix::errors::PathError("rename", path, errno));
  return {};
}

int Fail(const std::string& what) {
  std::cerr << "halvorix-standin: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string portFile, tlsDir, tokenFile, workspace = "Demo Office";
  std::int64_t reportEvery = 14400, nextReport = 0;
  bool reusable = false;
  halvorix::FlagSet flags("halvorix-standin");
  flags.String(&portFile, "port-file", "write the stand-in's address to this `file` once it listens");
  flags.String(&tlsDir, "tls-dir", "serve HTTPS with a test CA made in this `folder` (its ca.pem is the root to trust)");
  flags.String(&tokenFile, "token-file", "issue an enrolment token and write it to this `file` (mode 0600)");
  flags.String(&workspace, "workspace", "the workspace name in enrolment answers");
  flags.Int(&reportEvery, "report-every", "report_every_seconds in enrolment answers");
  flags.Int(&nextReport, "next-report", "next_report_in_seconds in report answers (0: none)");
  flags.Bool(&reusable, "reusable", "enrolment tokens may enrol any number of devices");
  if (flags.Parse(std::vector<std::string>(argv + 1, argv + argc), std::cerr) != halvorix::FlagParse::kOk) return 2;

  // Signals are taken by sigwait below: block them before any thread starts.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  halvorix::standin::Settings settings;
  settings.enrolPrefix = halvorix::build::kEnrolTokenPrefix;
  settings.devicePrefix = halvorix::build::kDeviceTokenPrefix;
  settings.workspaceName = workspace;
  settings.reportEverySeconds = reportEvery;
  settings.nextReportInSeconds = nextReport;
  settings.singleUseTokens = !reusable;
  settings.control = true;
  settings.onRequest = [](const halvorix::standin::Request& r) {
    std::cout << fmt::format("halvorix-standin: {} {} -> {} ({}, {} bytes{})\n", r.method, r.path, r.status,
                             r.credential, r.body.size(), r.scripted ? ", scripted" : "")
              << std::flush;
  };

  std::optional<halvorix::standin::TLSFiles> tls;
  if (!tlsDir.empty()) {
    auto ca = halvorix::standin::MakeTestCA(tlsDir);
    if (!ca) return Fail(ca.error().Text());
    tls = ca->server;
  }
  std::unique_ptr<halvorix::standin::Standin> standin;
  try {
    standin = std::make_unique<halvorix::standin::Standin>(settings, tls);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  if (!tokenFile.empty()) {
    auto written = WriteWhole(tokenFile, standin->IssueEnrolmentToken() + "\n", 0600);
    if (!written) return Fail(written.error().Text());
  }
  if (!portFile.empty()) {
    auto written = WriteWhole(portFile, standin->URL() + "\n", 0644);
    if (!written) return Fail(written.error().Text());
  }
  std::cout << "halvorix-standin listening on " << standin->URL() << std::endl;

  int received = 0;
  sigwait(&stop, &received);
  standin->Stop();
  std::cout << fmt::format("halvorix-standin stopped after {} requests", standin->Received().size()) << std::endl;
  return 0;
}
