// Reading a property list of any format: the system's converter turns it into XML, which the
// property-list reader then decodes. Binary lists need no parser of their own this way.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "collect/platform.h"
#include "plist/value.h"

namespace halvorix::collect {

// Only a regular file is converted; anything else (a FIFO, a symbolic link, a folder) is refused
// as "PATH is not a regular file". A file that does not exist gives the file-status error
// unchanged (with its errno), so callers can tell "missing" from "unreadable" with isNotExist.
Result<plist::Value> readPlist(const Platform& os, const Context& ctx, const std::string& path);

// Whether err says that a file does not exist.
bool isNotExist(const Error& err);

}  // namespace halvorix::collect
