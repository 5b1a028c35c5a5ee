// The macOS probes: each fact comes from one of the system's own tools, asked only for its
// status. A tool that fails leaves its field absent and, where it matters, a problem behind.
#include <chrono>
#include <iterator>
#include <vector>

#include "collect/apps.h"
#include "collect/collector.h"
#include "collect/darwin_parse.h"
#include "collect/runner.h"
#include "collect/updates.h"

namespace halvorix::collect {

namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 15s;
constexpr auto kProfilerTimeout = 30s;

void readDevice(const Context& ctx, collector& c) {
  report::Device& d = c.r.Device;
  d.OSFamily = "macos";
  d.Manufacturer = "Apple";

  if (auto res = run(c.os, ctx, kToolTimeout, "/usr/bin/sw_vers", {}); res.err) {
    c.problem("device", res.err.Text());
  } else {
    SwVers v = parseSwVers(res.out);
    d.OSName = std::move(v.name);
    d.OSVersion = std::move(v.version);
    d.OSBuild = std::move(v.build);
  }

  if (auto res = run(c.os, ctx, kProfilerTimeout, "/usr/sbin/system_profiler", {"SPHardwareDataType", "-json"});
      res.err) {
    c.problem("device", res.err.Text());
  } else if (auto hw = parseHardware(res.out)) {
    d.Model = std::move(hw->model);
    d.SerialNumber = std::move(hw->serial);
  } else {
    c.problem("device", "could not read system_profiler hardware output");
  }

  // Boot time and console user are nice to have: a failure leaves them out quietly.
  if (auto res = run(c.os, ctx, kToolTimeout, "/usr/sbin/sysctl", {"-n", "kern.boottime"}); !res.err) {
    if (auto boot = parseBootTime(res.out)) d.BootTime = report::Time(*boot);
  }
  if (auto res = run(c.os, ctx, kToolTimeout, "/usr/bin/stat", {"-f%Su", "/dev/console"}); !res.err) {
    d.ConsoleUser = parseConsoleUser(res.out);
  }

  d.IsServer = false;
}

void readFileVault(const Context& ctx, collector& c) {
  auto res = run(c.os, ctx, kToolTimeout, "/usr/bin/fdesetup", {"status"});
  if (res.err) {
    c.problem("disk_encryption", res.err.Text());
    return;
  }
  report::DiskEncryption enc;
  enc.Method = "filevault";
  enc.Volumes.push_back(parseFileVault(res.out));
  enc.SystemVolumeEncrypted = enc.Volumes.front().Encrypted;
  c.r.Posture.DiskEncryption = std::move(enc);
}

void readFirewall(const Context& ctx, collector& c) {
  const std::string tool = "/usr/libexec/ApplicationFirewall/socketfilterfw";
  report::Firewall fw;
  if (auto res = run(c.os, ctx, kToolTimeout, tool, {"--getglobalstate"}); res.err) {
    c.problem("firewall", res.err.Text());
  } else {
    FirewallState state = parseFirewallState(res.out);
    fw.Enabled = state.enabled;
    fw.BlockAll = state.block_all;
  }
  if (auto res = run(c.os, ctx, kToolTimeout, tool, {"--getstealthmode"}); !res.err) {
    fw.StealthMode = parseOnOff(res.out);
  }
  // Without the global state the section would claim nothing useful.
  if (fw.Enabled.has_value()) c.r.Posture.Firewall = std::move(fw);
}

void readPlatform(const Context& ctx, collector& c) {
  report::Platform p;
  // spctl exits non-zero when assessments are off, so what it printed counts, not how it ended.
  if (auto res = runCombined(c.os, ctx, kToolTimeout, "/usr/sbin/spctl", {"--status"}); !res.out.empty()) {
    p.Gatekeeper = parseOnOff(res.out);
  } else if (res.err) {
    c.problem("platform", res.err.Text());
  }
  if (auto res = run(c.os, ctx, kToolTimeout, "/usr/bin/csrutil", {"status"}); res.err) {
    c.problem("platform", res.err.Text());
  } else {
    p.SIP = parseCsrutil(res.out);
  }
  c.r.Posture.Platform = p;
}

void readAdmins(const Context& ctx, collector& c) {
  auto res = run(c.os, ctx, kToolTimeout, "/usr/bin/dscl", {".", "-read", "/Groups/admin", "GroupMembership"});
  if (res.err) {
    c.problem("local_admins", res.err.Text());
    return;
  }
  if (auto members = parseAdminGroup(res.out)) c.r.Posture.LocalAdmins = report::LocalAdmins{std::move(*members)};
}

void readScreenLock(const Context& ctx, collector& c) {
  // sysadminctl answers on standard error and its exit status says nothing useful.
  auto res = runCombined(c.os, ctx, kToolTimeout, "/usr/sbin/sysadminctl", {"-screenLock", "status"});
  if (res.out.empty()) return;
  if (auto lock = parseScreenLock(res.out)) {
    c.r.Posture.ScreenLock = std::move(*lock);
  } else {
    c.problem("screen_lock", "sysadminctl: " + firstLine(res.out));
  }
}

}  // namespace

void collectPlatform(const Context& ctx, collector& c) {
  readDevice(ctx, c);
  readFileVault(ctx, c);
  readFirewall(ctx, c);
  readPlatform(ctx, c);
  readAdmins(ctx, c);
  readScreenLock(ctx, c);
  collectUpdates(ctx, c);
  std::vector<report::Software> apps = collectApps(ctx, c);
  c.r.Software.insert(c.r.Software.end(), std::make_move_iterator(apps.begin()), std::make_move_iterator(apps.end()));
}

}  // namespace halvorix::collect
