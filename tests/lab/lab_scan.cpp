// Runs one scan with the real network operations and prints the result as indented JSON.
// Only the lab starts it, inside a network namespace of its own:
//   lab_scan [-workers=N] [-dial-timeout-ms=N] [-per-second=N] SUBNET[=LABEL]...
// The settings default to the engine's own; the benchmark changes them to show what bounds a scan.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "scan/run.h"

namespace {

// Reads "-name=N" into n; false when arg is not that flag.
bool IntFlag(std::string_view arg, std::string_view name, int& n) {
  if (arg.size() <= name.size() + 1 || arg.substr(0, name.size()) != name || arg[name.size()] != '=') return false;
  n = std::atoi(std::string(arg.substr(name.size() + 1)).c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvorix;
  std::vector<scan::Subnet> subnets;
  scan::Options options;
  options.Hostname = "lab-scanner";
  options.Version = "lab";
  int timeoutMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (IntFlag(arg, "-workers", options.Workers) || IntFlag(arg, "-per-second", options.PerSecond) ||
        IntFlag(arg, "-dial-timeout-ms", timeoutMs)) {
      continue;
    }
    const auto eq = arg.find('=');
    subnets.push_back({arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }
  options.DialTimeout = std::chrono::milliseconds(timeoutMs);
  auto result = scan::Run(Context::Background(), subnets, options);
  if (!result) {
    std::fprintf(stderr, "lab_scan: %s\n", result.error().Text().c_str());
    return 2;
  }
  std::fputs(EncodeIndented(scan::ToJson(*result)).c_str(), stdout);
  return 0;
}
