// Runs one scan with the real network operations and prints the result as indented JSON.
// Only the lab starts it, inside a network namespace of its own: lab_scan SUBNET[=LABEL]...
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "scan/run.h"

int main(int argc, char** argv) {
  using namespace halvorix;
  std::vector<scan::Subnet> subnets;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const auto eq = arg.find('=');
    subnets.push_back({arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }
  scan::Options options;
  options.Hostname = "lab-scanner";
  options.Version = "lab";
  auto result = scan::Run(Context::Background(), subnets, options);
  if (!result) {
    std::fprintf(stderr, "lab_scan: %s\n", result.error().Text().c_str());
    return 2;
  }
  std::fputs(EncodeIndented(scan::ToJson(*result)).c_str(), stdout);
  return 0;
}
