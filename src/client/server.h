// The service's address as the user typed it, checked and normalised, and the rule for paths that
// the service hands out.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::client {

// A base address: scheme, host with optional port, and a path without trailing slashes.
struct ServerAddress {
  std::string Scheme;  // "https", or "http" for a loopback host
  std::string Host;    // as the parser gives it; an IPv6 literal keeps its brackets
  std::string Port;    // empty when the address names none
  std::string Path;    // usually empty; otherwise a prefix such as "/base"

  // Host with ":port" when the address has a port: "example.com", "[::1]:8080".
  std::string HostPort() const;
  // Scheme, "://", host with port, path: "https://example.com/base".
  std::string String() const;
};

// Validates and normalises a service address: "example.com" becomes https://example.com.
Result<ServerAddress> ParseServer(std::string_view text);

// True for "localhost" (exactly) and for IPv4/IPv6 literals in 127.0.0.0/8 or ::1.
bool isLoopback(std::string_view host);

// A path from the service passes when it begins with "/api/v1/" and holds no "..", "?", "#" or
// backslash. Otherwise: "unexpected report path %q from Halvorix".
Result<void> checkPath(std::string_view path);

// Percent-encodes what may not stand in a URL path as it is (control characters, spaces,
// non-ASCII, "%", "?", "#" ...). keepEscapes leaves valid %XX sequences alone, for paths that are
// already in escaped form.
std::string escapePath(std::string_view path, bool keepEscapes = false);

}  // namespace halvorix::client
