#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "collect/glob.h"
#include "collect/hardware_address.h"
#include "collect/platform.h"

namespace halvorix::collect {

IPAddress IPAddress::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddress ip;
  ip.bytes = {a, b, c, d};
  ip.length = 4;
  return ip;
}

IPAddress IPAddress::V6(const std::array<std::uint8_t, 16>& bytes) {
  IPAddress ip;
  ip.bytes = bytes;
  ip.length = 16;
  return ip;
}

namespace {

class SystemPlatform final : public Platform {
 public:
  ProcessOutcome Exec(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                      OutputMode mode) const override {
    return RunProcess(ctx, path, args, mode);
  }

  Result<FileInfo> Stat(const std::string& path) const override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(errors::PathError("stat", path, errno));
    return describe(st);
  }

  Result<FileInfo> Lstat(const std::string& path) const override {
    struct stat st {};
    // Worded as Stat's, so that a missing file reads the same whichever was asked.
    if (lstat(path.c_str(), &st) != 0) return Fail(errors::PathError("stat", path, errno));
    return describe(st);
  }

  static FileInfo describe(const struct stat& st) {
    FileInfo info;
    info.is_dir = S_ISDIR(st.st_mode);
    info.is_regular = S_ISREG(st.st_mode);
    info.size = st.st_size;
#if defined(__APPLE__)
    info.modified = halvorix::Time(std::chrono::seconds(st.st_mtimespec.tv_sec) +
                                   std::chrono::nanoseconds(st.st_mtimespec.tv_nsec));
#else
    info.modified = halvorix::Time(std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
#endif
    return info;
  }

  Result<std::vector<std::string>> Glob(const std::string& pattern) const override { return GlobPaths(pattern); }

  Result<std::string> Hostname() const override {
    // macOS has no HOST_NAME_MAX; its names are at most 255 bytes (MAXHOSTNAMELEN - 1).
    char name[256 + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return Fail(errors::FromErrno(errno));
    return std::string(name);
  }

  Result<std::vector<RawInterface>> Interfaces() const override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return Fail(errors::Errorf("route ip+net: {}", errors::ErrnoText(errno)));
    std::vector<RawInterface> result;
    std::map<std::string, std::size_t> index;
    auto entry = [&](const char* name) -> RawInterface& {
      auto [it, inserted] = index.emplace(name, result.size());
      if (inserted) {
        result.emplace_back();
        result.back().name = name;
      }
      return result[it->second];
    };
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_name) continue;
      RawInterface& iface = entry(a->ifa_name);
      iface.up = iface.up || (a->ifa_flags & IFF_UP);
      iface.loopback = iface.loopback || (a->ifa_flags & IFF_LOOPBACK);
      if (!a->ifa_addr) continue;
      const int family = a->ifa_addr->sa_family;
      if (family == AF_INET && a->ifa_netmask) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        iface.addresses->push_back(IPAddress::V4(b[0], b[1], b[2], b[3]));
      } else if (family == AF_INET6 && a->ifa_netmask) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        std::array<std::uint8_t, 16> bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        iface.addresses->push_back(IPAddress::V6(bytes));
      } else if (auto hw = HardwareAddress(a->ifa_addr)) {
        iface.hardware = *hw;
      }
    }
    freeifaddrs(list);
    return result;
  }

  halvorix::Time Now() const override { return halvorix::Now(); }
  SteadyTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::unique_ptr<Platform> NewSystemPlatform() { return std::make_unique<SystemPlatform>(); }

}  // namespace halvorix::collect
