// Dates as people read them at a terminal, in UTC: "5 Mar 2026" and "5 Mar 2026 14:07".
#pragma once

#include <string>

#include "base/times.h"

namespace halvorix::agent {

std::string dayText(Time t);
std::string dayTimeText(Time t);

}  // namespace halvorix::agent
