// Reading an XML property list into plain values.
#pragma once

#include <string_view>

#include "base/error.h"
#include "plist/value.h"

namespace halvorix::plist {

// The first complete value of an XML property list (the <plist> wrapper is optional). Nothing
// after that value is examined. Any error ends the decode; no partial tree is returned.
Result<Value> Decode(std::string_view data);

}  // namespace halvorix::plist
