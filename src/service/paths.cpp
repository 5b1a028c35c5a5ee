/*
 * Builds the installer's file layout under a root and gives System its default sleep, which blocks
 * the calling thread.
 */
#include <thread>

#include "service/service.h"

namespace halvorix::service {

Paths pathsUnder(std::string_view root) {
  // An empty root gives absolute paths from "/Library"; with "/tmp/x" the program is
  // /tmp/x/Library/Halvorix/Agent/halvorix-agent.
  const std::string r(root);
  Paths p;
  p.parentDir = r + "/Library/Halvorix";
  p.installDir = p.parentDir + "/Agent";
  p.program = p.installDir + "/halvorix-agent";
  p.daemonPlist = r + "/Library/LaunchDaemons/com.halvorix.agent.plist";
  p.logDir = r + "/Library/Logs/Halvorix";
  p.log = p.logDir + "/agent.log";
  p.stderrLog = p.logDir + "/agent.stderr.log";
  p.trayApp = p.installDir + "/Halvorix Agent.app";
  p.trayProgram = p.trayApp + "/Contents/MacOS/halvorix-tray";
  p.agentPlist = r + "/Library/LaunchAgents/com.halvorix.agent.tray.plist";
  return p;
}

System::System() {
  sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

}  // namespace halvorix::service
