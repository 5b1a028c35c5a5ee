// Reads of the ARP table on a task of their own, so that the event loop keeps its pace while the
// arp tool runs. One read at a time; the loop asks for one and picks up its result later.
// Under a pretend clock (the engine's tests) a read is made at once on the asking thread instead:
// it then takes no time on that clock, and what it sees does not depend on how threads run.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/error.h"
#include "scan/arp.h"

namespace halvorix::scan {

class ARPReads {
 public:
  using Reader = std::function<halvorix::Result<ARPMap>(const Context&)>;

  struct Read {
    SteadyTime started;
    halvorix::Result<ARPMap> table;
  };

  using Clock = std::function<SteadyTime()>;

  // done is called after each read, once its result can be taken. pretendNow, when set, is the
  // pretend clock: reads are then made by Start itself.
  ARPReads(const Context& ctx, Reader reader, std::function<void()> done, Clock pretendNow = {});
  ~ARPReads();
  ARPReads(const ARPReads&) = delete;
  ARPReads& operator=(const ARPReads&) = delete;

  // Starts a read unless one is under way; gives whether it started.
  bool Start();
  // Whether a read has been started and its result not yet taken.
  bool Busy() const { return busy_; }
  // The result of the read started last, once it has finished.
  std::optional<Read> Take();

 private:
  void Loop();

  const Context& ctx_;
  Reader reader_;
  std::function<void()> done_;
  Clock pretendNow_;
  bool busy_ = false;  // the loop's own view; only the loop's thread touches it

  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool stop_ = false;
  std::optional<Read> result_;
  std::thread task_;  // none under a pretend clock
};

}  // namespace halvorix::scan
