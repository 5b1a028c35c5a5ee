// Which texts may be handed to the browser.
#pragma once

#include <string_view>

namespace halvorix::tray {

// An http or https address with something after the scheme, and without blanks or control
// characters. The status file may have been planted by anyone who can write the user's home,
// so nothing else read from it is ever opened.
bool IsWebAddress(std::string_view text);

}  // namespace halvorix::tray
