#include "client/server.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "base/quote.h"
#include "base/strings.h"
#include "build_config.h"

namespace halvorix::client {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed address; nullopt when the address does not have it.
std::optional<std::string> Part(CURLU* url, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool KeepInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("-._~/!$&'()*+,;=:@", c) != nullptr && c != '\0';
}

// The host exactly as typed: after "://", up to the port, path, query or fragment.
std::string_view typedHost(std::string_view afterScheme) {
  std::string_view authority = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// A host is used as it stands: the address parser decodes percent escapes and the request would
// decode them again, so a "%" could make the stored host differ from the one reached. Only an
// IPv6 literal may carry a "%" (once, for its zone, as "%25" or "%"). Bytes beyond ASCII must be
// valid UTF-8 (a name in another script).
bool usableHost(std::string_view host) {
  std::string_view percent_free = host;
  if (host.starts_with('[')) {
    const std::size_t zone = host.find('%');
    if (zone != std::string_view::npos) {
      percent_free = host.substr(zone + (host.substr(zone).starts_with("%25") ? 3 : 1));
    }
  }
  if (percent_free.find('%') != std::string_view::npos) return false;
  // White space (a no-break space too) is no part of a name: trimming would change the host.
  if (const auto fields = Fields(host); !host.empty() && (fields.size() != 1 || fields[0] != host)) return false;
  for (std::size_t i = 0; i < host.size();) {
    const Utf8Char c = DecodeUtf8(host, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

std::string ServerAddress::HostPort() const { return Port.empty() ? Host : Host + ":" + Port; }

std::string ServerAddress::String() const { return Scheme + "://" + HostPort() + Path; }

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(v6.s6_addr, kLoopback, 16) == 0) return true;
    // An IPv4-mapped address (::ffff:127.x.y.z) is loopback when its IPv4 part is.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6.s6_addr, kMapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

Result<ServerAddress> ParseServer(std::string_view text) {
  std::string raw(TrimSpace(text));
  if (raw.empty()) return Fail(errors::Errorf("give the Halvorix address, e.g. {}", build::kDefaultServer));
  if (raw.find("://") == std::string::npos) raw = "https://" + raw;

  const auto notAddress = [&] { return Fail(errors::Errorf("{} is not a web address", Quote(raw))); };
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return Fail(Error::New("out of memory"));
  if (raw.find('\0') != std::string::npos) return notAddress();
  if (curl_url_set(url.get(), CURLUPART_URL, raw.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return notAddress();
  auto host = Part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return notAddress();

  // The parser leaves out an empty query or fragment ("https://h/?"), so look at the text too.
  const auto afterScheme = raw.substr(raw.find("://") + 3);
  if (Part(url.get(), CURLUPART_USER) || Part(url.get(), CURLUPART_PASSWORD) || Part(url.get(), CURLUPART_OPTIONS) ||
      Part(url.get(), CURLUPART_QUERY) || Part(url.get(), CURLUPART_FRAGMENT) ||
      afterScheme.find_first_of("?#") != std::string::npos) {
    return Fail(Error::New("the Halvorix address must be just https://host"));
  }
  // The host as typed and as the parser found it: the two differ when the parser skips something
  // (an extra slash after the scheme), and both must pass.
  const std::string_view typed = typedHost(afterScheme);
  if (typed.empty() || !usableHost(typed) || !usableHost(*host) || host->find('%') != std::string::npos) {
    return notAddress();
  }

  ServerAddress address;
  address.Scheme = Part(url.get(), CURLUPART_SCHEME).value_or("");
  address.Host = *host;
  if (auto zone = Part(url.get(), CURLUPART_ZONEID); zone && !zone->empty() && address.Host.ends_with(']')) {
    // An interface name: anything else would not read back as the same zone.
    for (unsigned char c : *zone) {
      if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '~') return notAddress();
    }
    address.Host.insert(address.Host.size() - 1, "%25" + *zone);
  }
  address.Port = Part(url.get(), CURLUPART_PORT).value_or("");
  address.Path = Part(url.get(), CURLUPART_PATH).value_or("");

  std::string bareHost = *host;
  if (bareHost.size() >= 2 && bareHost.front() == '[' && bareHost.back() == ']') {
    bareHost = bareHost.substr(1, bareHost.size() - 2);
  }
  if (address.Scheme == "http") {
    if (!isLoopback(bareHost)) return Fail(Error::New("the Halvorix address must start with https://"));
  } else if (address.Scheme != "https") {
    return Fail(Error::New("the Halvorix address must start with https://"));
  }

  while (!address.Path.empty() && address.Path.back() == '/') address.Path.pop_back();
  address.Path = escapePath(address.Path, /*keepEscapes=*/true);
  return address;
}

Result<void> checkPath(std::string_view path) {
  const bool ok = path.starts_with("/api/v1/") && path.find("..") == std::string_view::npos &&
                  path.find_first_of("?#\\") == std::string_view::npos;
  if (!ok) return Fail(errors::Errorf("unexpected report path {} from Halvorix", Quote(path)));
  return {};
}

std::string escapePath(std::string_view path, bool keepEscapes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (KeepInPath(c) ||
        (keepEscapes && c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]))) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

}  // namespace halvorix::client
