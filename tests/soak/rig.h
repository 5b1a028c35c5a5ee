// The service as it runs on a Mac, in this process: the report loop and the scanner's schedule
// on their own threads against the stand-in (behind a gate), with the log in a capped log file,
// on simulated time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "agent/env.h"
#include "gate.h"
#include "logfile/file.h"
#include "sim_world.h"
#include "standin.h"

namespace halvorix::soak {

struct RigOptions {
  std::string folder;  // the enrolment, status and log live here
  std::uint64_t seed = 0;
  std::chrono::milliseconds requestLimit{2000};
  std::int64_t logCap = 64 * 1024;
  std::string tokenMarker = "SOAKTOKEN";
  // Called by the stand-in for each request, before its answer leaves.
  std::function<void(const standin::Request&)> onRequest;
};

class Rig {
 public:
  explicit Rig(RigOptions options);
  ~Rig();

  standin::Standin& Service() { return service_; }
  Gate& Door() { return gate_; }
  SimWorld& World() { return world_; }
  const RigOptions& Options() const { return options_; }
  std::string LogPath() const { return options_.folder + "/logs/agent.log"; }
  std::string ServerURL() const { return "http://127.0.0.1:" + std::to_string(gate_.Port()); }

  // Enrols (again) as an administrator would: the real enrol command with -force and a fresh
  // enrolment token. Its output goes to output.
  int Enrol(std::string& output);

  // Called at the start of every report attempt (from the loop's thread), and before every
  // sleep with the thread's role (the loop's or the scanner's).
  std::function<void()> onAttempt;
  std::function<void(std::chrono::nanoseconds d, bool loop)> onSleep;
  // Every log line, besides the log file (from the service's threads).
  std::function<void(std::string_view line)> onLogLine;

  // Starts the loop and the scanner's schedule; Stop freezes time and ends them.
  void Start();
  void Stop();

 private:
  // loop: the service's own (its collections are report attempts), else the enrol command's.
  agent::Env serviceEnv(bool loop);

  RigOptions options_;
  standin::Standin service_;
  Gate gate_;
  SimWorld world_;
  std::mutex randomMu_;
  std::mt19937_64 random_;
  std::shared_ptr<logfile::File> log_;
  CancelFunc cancel_;
  std::thread loop_, scanner_;
  std::thread::id loopThread_;
};

// Standin settings with the build's token prefixes and the rig's marker and observer.
standin::Settings StandinSettings(const RigOptions& options);

}  // namespace halvorix::soak
