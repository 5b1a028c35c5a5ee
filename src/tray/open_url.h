// Showing a web page in the user's browser.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace halvorix::tray {

// /usr/bin/open on macOS, xdg-open elsewhere.
std::string defaultOpener();

// Starts opener with the address as its only argument, without a shell and without waiting
// for it; a background thread reaps the child so that clicks leave no zombies. Anything but an
// http or https address is refused. Returns the child's process id, or none when nothing was
// started.
std::optional<pid_t> openURL(const std::string& address, const std::string& opener = defaultOpener());

}  // namespace halvorix::tray
