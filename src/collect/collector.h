// The state of one collection run.
#pragma once

#include <mutex>
#include <string>

#include "collect/platform.h"
#include "report/report.h"

namespace halvorix::collect {

struct collector {
  std::mutex mu;
  report::DeviceReport r;
  const Platform& os;

  explicit collector(const Platform& platform) : os(platform) {}

  // Records a failed probe; safe from any task.
  void problem(std::string area, std::string message) {
    std::lock_guard lock(mu);
    r.Problems.push_back(report::Problem{std::move(area), std::move(message)});
  }
};

// The macOS probes: device identity and posture sections.
void collectPlatform(const Context& ctx, collector& c);

}  // namespace halvorix::collect
