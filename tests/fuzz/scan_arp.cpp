// The arp tool's output: any text gives a table of IPv4 addresses with usable, canonical hardware
// addresses, and never runs out of stack on long lines.
#include "fuzz_check.h"
#include "scan/arp.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const scan::ARPMap table = scan::parseDarwinARP(fuzz::AsText(data, size));
  for (const auto& [ip, mac] : table) {
    FUZZ_CHECK(mac.size() == 17);
    FUZZ_CHECK(scan::usableMAC(mac));
    FUZZ_CHECK(scan::normaliseMAC(mac) == mac);
  }
  const std::string mac = scan::normaliseMAC(fuzz::AsText(data, size));
  FUZZ_CHECK(mac.empty() || (mac.size() == 17 && scan::normaliseMAC(mac) == mac));
  return 0;
}
