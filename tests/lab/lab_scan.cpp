// Runs one scan with the real network operations and prints the result as indented JSON.
// Only the lab starts it, inside a network namespace of its own:
//   lab_scan [-workers=N] [-dial-timeout-ms=N] [-per-second=N] [-neighbour-wait-ms=N] SUBNET[=LABEL]...
// The settings default to the engine's own; the benchmark changes them to show what bounds a scan.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/json.h"
#include "scan/run.h"

int main(int argc, char** argv) {
  using namespace halvorix;
  scan::Options options;
  options.Hostname = "lab-scanner";
  options.Version = "lab";
  std::int64_t workers = 0, perSecond = 0, timeoutMs = 0, waitMs = 0;
  FlagSet flags("lab_scan");
  flags.Int(&workers, "workers", "attempts in flight at once (0: the engine's default)");
  flags.Int(&perSecond, "per-second", "attempts started a second (0: the engine's default)");
  flags.Int(&timeoutMs, "dial-timeout-ms", "limit of one attempt in milliseconds (0: the engine's default)");
  flags.Int(&waitMs, "neighbour-wait-ms", "time a link address has to answer ARP (0: the engine's default)");
  if (flags.Parse(std::vector<std::string>(argv + 1, argv + argc), std::cerr) != FlagParse::kOk) return 2;
  std::vector<scan::Subnet> subnets;
  for (const std::string& arg : flags.Args()) {
    const auto eq = arg.find('=');
    subnets.push_back({arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }
  options.Workers = static_cast<int>(workers);
  options.PerSecond = static_cast<int>(perSecond);
  options.DialTimeout = std::chrono::milliseconds(timeoutMs);
  options.NeighbourWait = std::chrono::milliseconds(waitMs);
  auto result = scan::Run(Context::Background(), subnets, options);
  if (!result) {
    std::fprintf(stderr, "lab_scan: %s\n", result.error().Text().c_str());
    return 2;
  }
  std::fputs(EncodeIndented(scan::ToJson(*result)).c_str(), stdout);
  return 0;
}
