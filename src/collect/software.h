// Clean-up of the application list before it goes into the report.
#pragma once

#include <vector>

#include "report/report.h"

namespace halvorix::collect {

// Names trimmed, nameless entries dropped, one entry per (name ignoring case, version, scope),
// sorted by lower-cased name, then version, keeping the first-seen order otherwise.
std::vector<report::Software> dedupeSoftware(const std::vector<report::Software>& list);

}  // namespace halvorix::collect
