// Which folder holds the enrolment when the caller names none.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace halvorix::config {

inline constexpr std::string_view kSystemDir = "/Library/Application Support/Halvorix/Agent";

struct DefaultDir {
  std::string Dir;  // empty when no folder can be worked out
  bool System = false;
};

// The folder rule as a pure function: the system folder for effective user id 0, otherwise
// HOME/Library/Application Support/Halvorix/Agent, or nothing when home is empty.
DefaultDir defaultDir(uid_t euid, std::string_view home);
// The same rule for this process (its effective user id and HOME).
DefaultDir defaultDir();

// The user's configuration folder: home followed by /Library/Application Support; empty when
// home is empty.
std::string UserConfigDir(std::string_view home);

}  // namespace halvorix::config
