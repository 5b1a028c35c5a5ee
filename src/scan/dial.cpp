#include <algorithm>

#include "scan/dialer.h"
#include "scan/run.h"

namespace halvorix::scan {

Error dialTCP(const Context& ctx, const std::string& address, std::chrono::nanoseconds timeout) {
  const auto colon = address.rfind(':');
  IPv4 ip;
  if (colon == std::string::npos || !ParseIPv4(address.substr(0, colon), ip)) {
    return errors::Errorf("dial tcp4 {}: bad address", address);
  }
  const int port = std::atoi(address.c_str() + colon + 1);
  if (auto err = ctx.Err()) return err;
  auto dialer = NewPollDialer();
  if (!dialer) return dialer.error();
  auto unregister = ctx.OnDone([d = dialer->get()] { d->Wake(); });
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  (*dialer)->Begin(0, ip, port);
  Error out = Error::New("i/o timeout");
  while (true) {
    if (auto err = ctx.Err()) {
      out = err;
      break;
    }
    const auto ended = (*dialer)->Wait(std::min(deadline, ctx.Deadline().value_or(deadline)));
    if (!ended.empty()) {
      out = ended.front().err;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  unregister();
  return out;
}

}  // namespace halvorix::scan
