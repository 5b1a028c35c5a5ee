// The replies the scanner reads from devices: a NetBIOS node-status answer, a DNS PTR answer and
// the names inside them. Any bytes give a value or an error, never a read past the message; a
// name holds at most 255 bytes of labels, and a cleaned name at most 253 bytes.
#include "fuzz_check.h"
#include "scan/names.h"

using namespace halvorix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const scan::Bytes msg(data, data + size);
  const std::uint16_t id = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 0;
  if (auto nb = scan::parseNBSTAT(msg, id)) {
    FUZZ_CHECK(!nb->name.empty() && nb->name.size() <= 15);
    FUZZ_CHECK(nb->domain.size() <= 15);
    FUZZ_CHECK(nb->mac.empty() || nb->mac.size() == 17);
  }
  if (auto name = scan::parsePTRAnswer(msg, id)) {
    FUZZ_CHECK(name->size() <= 255);
    FUZZ_CHECK(scan::cleanName(*name).size() <= 253);
  }
  for (std::size_t offset = 0; offset < std::min<std::size_t>(size, 16); ++offset) {
    if (auto end = scan::skipName(msg, offset)) FUZZ_CHECK(*end <= size);
    if (auto name = scan::readName(msg, offset)) FUZZ_CHECK(name->size() <= 255);
  }
  return 0;
}
