#include "tray/web_address.h"

#include "base/strings.h"

namespace halvorix::tray {

bool IsWebAddress(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  const std::string lower = ToLower(text.substr(0, 8));
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (lower.starts_with(scheme) && text.size() > scheme.size()) return true;
  }
  return false;
}

}  // namespace halvorix::tray
