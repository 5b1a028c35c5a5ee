// The collector's only way to the operating system, so that every probe runs against fakes in
// tests: run a tool, look at files, the host name, the network interfaces and the clocks.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/process.h"
#include "base/times.h"

namespace halvorix::collect {

// An IP address: 4 bytes for IPv4, 16 for IPv6.
struct IPAddress {
  std::array<std::uint8_t, 16> bytes{};
  int length = 0;

  static IPAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IPAddress V6(const std::array<std::uint8_t, 16>& bytes);
};

// One interface as the system lists it.
struct RawInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::uint8_t> hardware;  // empty when the interface has none
  // The interface's IP network addresses (address with mask), in the system's order; an error
  // when they could not be read.
  Result<std::vector<IPAddress>> addresses = std::vector<IPAddress>{};
};

struct FileInfo {
  bool is_dir = false;
  bool is_regular = false;
  std::int64_t size = 0;
  halvorix::Time modified{};
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Starts the program at path (absolute, no shell), bound to ctx.
  virtual ProcessOutcome Exec(const Context& ctx, const std::string& path, const std::vector<std::string>& args,
                              OutputMode mode) const = 0;
  virtual Result<FileInfo> Stat(const std::string& path) const = 0;
  // The same for the path itself: a symbolic link is described, not followed.
  virtual Result<FileInfo> Lstat(const std::string& path) const = 0;
  // The paths matching a pattern with "*", sorted; no match is an empty list.
  virtual Result<std::vector<std::string>> Glob(const std::string& pattern) const = 0;
  virtual Result<std::string> Hostname() const = 0;
  virtual Result<std::vector<RawInterface>> Interfaces() const = 0;
  virtual halvorix::Time Now() const = 0;
  virtual SteadyTime Monotonic() const = 0;
};

// The real operating system.
std::unique_ptr<Platform> NewSystemPlatform();

}  // namespace halvorix::collect
