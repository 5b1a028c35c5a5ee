/*
 * Writes the launchd property lists of the daemon and of the menu-bar agent as text. Both put
 * their entries between the same head and tail in a fixed order, so equal arguments give equal
 * bytes. Values go through escaped; key names do not, because they are literals here.
 */
#include <fmt/format.h>

#include "service/service.h"

namespace halvorix::service {

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n";
constexpr std::string_view kTail = "</dict>\n</plist>\n";

// Text as XML character data. A carriage return is written as a reference, because a reader
// turns a literal one into a line feed.
std::string escaped(std::string_view text) {
  // Each character is looked at once, so text that already holds &amp; becomes &amp;amp; and reads
  // back as it was.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string key(std::string_view name) { return fmt::format("\t<key>{}</key>\n", name); }
std::string string(std::string_view value, std::string_view indent = "\t") {
  return fmt::format("{}<string>{}</string>\n", indent, escaped(value));
}

}  // namespace

std::string launchdPlist(std::string_view label, const std::vector<std::string>& programArguments,
                         std::string_view stderrPath) {
  std::string text(kHead);
  text += key("Label") + string(label);
  text += key("ProgramArguments") + "\t<array>\n";
  // launchd starts the program without a shell, so each entry is one argument and spaces need no
  // quotes.
  for (const auto& argument : programArguments) text += string(argument, "\t\t");
  text += "\t</array>\n";
  text += key("RunAtLoad") + "\t<true/>\n";
  text += key("KeepAlive") + "\t<true/>\n";
  // KeepAlive restarts the daemon whenever it exits; this keeps its starts at least 60 seconds
  // apart.
  text += key("ThrottleInterval") + "\t<integer>60</integer>\n";
  text += key("ProcessType") + string("Background");
  text += key("LowPriorityIO") + "\t<true/>\n";
  text += key("Nice") + "\t<integer>10</integer>\n";
  text += key("StandardErrorPath") + string(stderrPath);
  text += kTail;
  return text;
}

std::string trayAgentPlist(std::string_view program) {
  std::string text(kHead);
  text += key("Label") + string(kTrayLabel);
  text += key("ProgramArguments") + "\t<array>\n" + string(program, "\t\t") + "\t</array>\n";
  text += key("RunAtLoad") + "\t<true/>\n";
  // Aqua means graphical logins only. With no KeepAlive here, launchd does not bring the program
  // back after the user quits it.
  text += key("LimitLoadToSessionType") + string("Aqua");
  text += key("ProcessType") + string("Interactive");
  text += kTail;
  return text;
}

}  // namespace halvorix::service
