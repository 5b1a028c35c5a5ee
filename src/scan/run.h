// One network scan: on the scanning machine's own links, which addresses answer ARP; paced TCP
// connection attempts on those and on every planned address elsewhere; the ARP table; further
// ports on the live devices; their names; and the assembled result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scan/arp.h"
#include "scan/dialer.h"
#include "scan/names.h"
#include "scan/plan.h"
#include "scan/result.h"
#include "scan/subnet.h"

namespace halvorix::scan {

inline constexpr int kFirstPassPorts[] = {22, 80, 443, 445, 3389, 9100, 554, 62078};
inline constexpr int kSecondPassPorts[] = {21, 23, 53, 88, 135, 139, 389, 515, 548, 631, 5000, 5001, 5900, 8000, 8080, 8443};
inline constexpr int kLookupSlots = 32;
// Neighbour discovery knocks on a link address up to kKnocks times, kKnockAgain apart, while the
// ARP table does not hold it. macOS asks ARP once for a packet and never again by itself, and one
// broadcast is easily lost (Wi-Fi does not repeat broadcasts; a phone in power save misses them).
// A kernel asks at most once a second for an address (macOS), or not before its last request has
// failed, a second after it (Linux asked to ask once): a knock sooner would ask nothing.
inline constexpr int kKnocks = 3;
inline constexpr std::chrono::milliseconds kKnockAgain{1100};

// One address of the scanning machine, the usable hardware address of its interface and the
// length of the interface's network prefix (32 when it is not known: no link is assumed).
struct ownAddr {
  IPv4 addr;
  std::string mac;
  int bits = 32;
};

struct Options {
  std::chrono::nanoseconds DialTimeout{0};
  int Workers = 0;
  int PerSecond = 0;
  std::chrono::nanoseconds NameTimeout{0};
  // How long an address on a link of this machine has to answer ARP after its last knock (see
  // kKnocks): an answer 500 ms late still has 700 ms to spare, and one to a second request that
  // the kernel makes by itself a second later (Linux does) 200 ms.
  std::chrono::nanoseconds NeighbourWait{0};
  std::string Hostname;
  std::string Trigger;
  std::string Version;

  // Network operations, replaced only by the package's own tests. dial gives the connection
  // attempts of one scan (Workers of them at most in flight, each ended after DialTimeout).
  std::function<halvorix::Result<std::unique_ptr<Dialer>>()> dial;
  std::function<halvorix::Result<ARPMap>(const Context&)> readARP;
  std::function<scan::names(const Context&, IPv4)> names;
  std::function<std::vector<ownAddr>()> ownAddrs;
  // A pretend clock for the scan's timing (pacing, attempt limits, knocks, reads), left empty but
  // in tests: the steady clock. The tests' dialer moves it when the scan waits; the ARP table is
  // then read on the scan's own thread, so that a read takes no time on it.
  std::function<SteadyTime()> pretendNow;

  // Fills every zero, negative or empty setting except the host name with its default.
  void defaults();
};

// The error a dial hook returns for a refused attempt: "connection refused".
const Error& ErrRefused();

// Scans the subnets. Fails only when the plan is refused; then nothing has been probed. A scan
// whose context ends early still gives a complete result that says so.
halvorix::Result<scan::Result> Run(const Context& ctx, const std::vector<Subnet>& subnets, Options options);

// Whether a failed connection attempt was actively refused.
bool refused(const Error& err);

// The IPv4 addresses of the interfaces that are up and not loopback.
std::vector<ownAddr> ownAddresses();

// Whether a is on a link of this machine: inside the prefix of one of its interfaces that has a
// hardware address, and not one of its own addresses.
bool onLink(const std::vector<ownAddr>& own, IPv4 a);

// The operating system's host name, or empty text when it cannot be read.
std::string OSHostname();

// White-space runs made one space, trimmed, cut to 120 bytes.
std::string cleanLabel(std::string_view label);

// One TCP connection attempt over IPv4 to "a.b.c.d:port", closed at once when accepted.
Error dialTCP(const Context& ctx, const std::string& address, std::chrono::nanoseconds timeout);

}  // namespace halvorix::scan
