// Name lookups that start while the sweep is still running: each live device is asked as soon as
// it is known, at most `slots` at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "scan/names.h"
#include "scan/plan.h"

namespace halvorix::scan {

class Lookups {
 public:
  using Lookup = std::function<names(const Context&, IPv4)>;

  // One record per planned position; lookup fills the records of the positions added.
  Lookups(const Context& ctx, Lookup lookup, const Plan& plan, int slots);
  ~Lookups();
  Lookups(const Lookups&) = delete;
  Lookups& operator=(const Lookups&) = delete;

  // Asks for the names of position t (once per position); nothing starts once ctx has ended.
  void Add(std::size_t t);
  // Waits for every lookup that has started and gives the records. Call once.
  std::vector<names> Finish();

 private:
  void Work();

  const Context& ctx_;
  Lookup lookup_;
  const Plan& plan_;
  std::size_t slots_;
  std::vector<names> found_;  // each position written by one task, read after all have joined

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::size_t> waiting_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> tasks_;
};

}  // namespace halvorix::scan
