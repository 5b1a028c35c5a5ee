// One subnet that an administrator asked the scanner to sweep.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace halvorix::scan {

struct Subnet {
  std::string CIDR;   // as the administrator wrote it, such as 192.168.1.0/24; a bare address is allowed
  std::string Label;  // a free name such as an office or floor; may be empty
};

// {"cidr": ..., "label": ...}; "label" is left out when empty.
Json ToJson(const Subnet& subnet);
// Reads one subnet object: unknown keys are ignored, missing keys stay empty, wrong types fail.
halvorix::Result<Subnet> SubnetFromJson(const JsonDoc& value);

inline bool operator==(const Subnet& a, const Subnet& b) { return a.CIDR == b.CIDR && a.Label == b.Label; }

}  // namespace halvorix::scan
