#include "rig.h"

#include <future>
#include <sstream>
#include <stdexcept>

#include "agent/commands.h"
#include "agent/loop.h"
#include "agent/scanner_cmds.h"
#include "build_config.h"

namespace halvorix::soak {

namespace {

// A small report as the collector would give it.
report::DeviceReport sampleReport(Time now) {
  report::DeviceReport r;
  r.Schema = report::kSchema;
  r.AgentVersion = build::kAgentVersion;
  r.CollectedAt = TruncateToSeconds(now);
  r.DurationMS = 1234;
  r.Device.Hostname = "soak-mac";
  r.Device.OSFamily = "macos";
  r.Device.OSName = "macOS";
  r.Device.OSVersion = "14.5";
  r.Software = {{"Safari", "17.5", "", "com.apple.Safari", "", "system"}};
  return r;
}

}  // namespace

standin::Settings StandinSettings(const RigOptions& options) {
  standin::Settings s;
  s.enrolPrefix = build::kEnrolTokenPrefix;
  s.devicePrefix = build::kDeviceTokenPrefix;
  s.tokenMarker = options.tokenMarker;
  s.onRequest = options.onRequest;
  return s;
}

Rig::Rig(RigOptions options)
    : options_(std::move(options)),
      service_(StandinSettings(options_)),
      gate_(service_.Port()),
      world_(2, Time(std::chrono::sys_days(std::chrono::year(2027) / 1 / 4)) + std::chrono::hours(9)),
      random_(options_.seed) {}

Rig::~Rig() { Stop(); }

agent::Env Rig::serviceEnv(bool loop) {
  agent::Env env = agent::systemEnv();
  env.getenv = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  env.collect = [this, loop](const Context&) {
    if (loop && onAttempt) onAttempt();
    return sampleReport(world_.Now());
  };
  env.now = [this] { return world_.Now(); };
  env.elapsed = [this] { return world_.Elapsed(); };
  env.random = [this](std::int64_t n) -> std::int64_t {
    if (n <= 0) return 0;
    std::lock_guard<std::mutex> lock(randomMu_);
    return std::uniform_int_distribution<std::int64_t>(0, n)(random_);
  };
  env.sleep = [this](const Context& ctx, std::chrono::nanoseconds d) {
    if (onSleep) onSleep(d, std::this_thread::get_id() == loopThread_);
    return world_.Sleep(ctx, d);
  };
  env.requestLimit = options_.requestLimit;
  return env;
}

int Rig::Enrol(std::string& output) {
  std::ostringstream out, err;
  const std::string token = service_.IssueEnrolmentToken();
  const int code = agent::runEnrol(
      {"-server", ServerURL(), "-token", token, "-force", "-no-report", "-config-dir", options_.folder}, out, err,
      serviceEnv(false));
  output = out.str() + err.str();
  return code;
}

void Rig::Start() {
  auto opened = logfile::File::Open(LogPath(), options_.logCap);
  if (!opened) throw std::runtime_error("open the log: " + opened.error().Text());
  log_ = *opened;
  auto sink = logfile::SinkFor(log_);
  const Logger log([sink, this](std::string_view line) {
    sink(line);
    if (onLogLine) onLogLine(line);
  });
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel_ = cancel;
  const agent::Env env = serviceEnv(true);
  const std::string folder = options_.folder;
  log.Printf("started, version {}", build::kAgentVersion);
  // As the run command does: the scanner's schedule beside the report loop.
  std::promise<void> known;
  loop_ = std::thread([this, ctx = ctx, folder, log, env, &known] {
    loopThread_ = std::this_thread::get_id();
    known.set_value();
    agent::loop(ctx, folder, log, env);
  });
  known.get_future().wait();
  scanner_ = std::thread([ctx = ctx, folder, log, env] { agent::scannerLoop(ctx, folder, log, env); });
}

void Rig::Stop() {
  if (!cancel_) return;
  world_.Freeze();
  cancel_();
  if (loop_.joinable()) loop_.join();
  if (scanner_.joinable()) scanner_.join();
  cancel_ = nullptr;
  if (log_) (void)log_->Close();
}

}  // namespace halvorix::soak
