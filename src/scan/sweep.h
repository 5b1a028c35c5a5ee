// The event loop of one scan: paced connection attempts, the neighbour discovery on the scanning
// machine's own links, the ARP reads and the start of the name lookups, all from one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scan/dialer.h"
#include "scan/names.h"
#include "scan/plan.h"
#include "scan/run.h"

namespace halvorix::scan {

// What the scan learned about one planned address.
struct host {
  bool alive = false;
  bool tcp = false;
  std::vector<int> ports;
  std::string mac;
  std::vector<std::string> seenBy;
};

// How the sweep treats one planned address.
enum class Reach {
  kRouted,  // the first-pass ports in the sweep; the second pass once it is live
  kLink,    // on a link of this machine: probed only once its neighbour has answered ARP
  kOwn,     // one of this machine's own addresses: present, so swept first
};

struct SweepOutcome {
  std::vector<host> hosts;
  std::vector<names> found;
  std::optional<Error> arpProblem;  // the first failed ARP read
};

// Runs the whole sweep over the plan with options (defaults applied) and dialer.
SweepOutcome sweep(const Context& ctx, const Plan& plan, const std::vector<Reach>& reach, const Options& options,
                   Dialer& dialer);

}  // namespace halvorix::scan
