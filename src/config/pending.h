// The staged enrolment that an installer leaves for the background service (enrol.ini).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::config {

inline constexpr std::string_view kPendingFile = "enrol.ini";
inline constexpr std::string_view kPendingFailedFile = "enrol.ini.failed";

struct Pending {
  std::string Server;  // empty: the default service address
  std::string Token;   // the enrolment token
};

// "no pending enrolment": there is no enrol.ini.
const Error& ErrNoPending();

// Reads enrol.ini leniently: a byte-order mark, CR LF or LF, comments (";", "#"), section
// headers, keys in any case, values with double quotes at either end. A later line wins; a line
// above 65,536 bytes ends the reading. Never fails.
Pending parsePending(std::string_view bytes);

// The file as SavePending writes it: three lines ended by CR LF.
std::string formatPending(std::string_view server, std::string_view token);

}  // namespace halvorix::config
