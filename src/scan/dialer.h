// Connection attempts side by side, driven by one thread: the scan's event loop begins them, waits
// for their ends and gives up the ones whose time is up. The real one multiplexes non-blocking
// sockets with poll; the engine's tests put a fake in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scan/plan.h"

namespace halvorix::scan {

class Dialer {
 public:
  // One attempt that came to an end: an empty error when the connection was accepted.
  struct Ended {
    std::uint64_t id = 0;
    Error err;
  };

  virtual ~Dialer() = default;

  // Begins a TCP connection attempt to addr:port under id. An attempt that fails at once is
  // reported by the next Wait.
  virtual void Begin(std::uint64_t id, IPv4 addr, int port) = 0;
  // Ends an attempt that has not come to an end; it is not reported afterwards.
  virtual void Abandon(std::uint64_t id) = 0;
  // Waits until an attempt has ended, Wake was called or the deadline has come, and gives the
  // attempts that ended (none after a wake-up or at the deadline).
  virtual std::vector<Ended> Wait(SteadyTime deadline) = 0;
  // Makes the Wait under way, or else the next one, return at once. Any thread may call it.
  virtual void Wake() = 0;
  // Sends one empty datagram to addr's discard port, so that the kernel looks up the address's
  // neighbour (ARP) on the way. Nothing comes of it otherwise.
  virtual void Knock(IPv4 addr) = 0;
};

// The real attempts: non-blocking sockets and one poll over all of them.
halvorix::Result<std::unique_ptr<Dialer>> NewPollDialer();

}  // namespace halvorix::scan
