// Runs one scan with the real network operations and prints the result as indented JSON.
// Only the lab starts it, inside a network namespace of its own:
//   lab_scan [-workers=N] [-dial-timeout-ms=N] [-per-second=N] [-skip-failed=1] SUBNET[=LABEL]...
// The settings default to the engine's own; the benchmark changes them to show what bounds a scan.
// -skip-failed=1 ends an attempt at once when the kernel's neighbour table already holds the
// address as failed (Linux tries such a neighbour again for every new packet, about 3 s each).
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/json.h"
#include "scan/run.h"

namespace {

// Whether the kernel's neighbour table holds ip (host order) as failed; false when it cannot tell.
bool NeighbourFailed(std::uint32_t ip) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  struct {
    nlmsghdr h;
    ndmsg n;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETNEIGH;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.n.ndm_family = AF_INET;
  bool failed = false, done = false;
  if (::send(fd, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
    alignas(nlmsghdr) char buf[32768];
    while (!done) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        auto* nd = static_cast<ndmsg*>(NLMSG_DATA(h));
        int attrLen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *nd));
        for (auto* a = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(nd) + NLMSG_ALIGN(sizeof *nd));
             RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
          if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == 4) {
            std::uint32_t dst;
            std::memcpy(&dst, RTA_DATA(a), 4);
            if (ntohl(dst) == ip && (nd->ndm_state & NUD_FAILED)) failed = true;
          }
        }
      }
    }
  }
  ::close(fd);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace halvorix;
  scan::Options options;
  options.Hostname = "lab-scanner";
  options.Version = "lab";
  std::int64_t workers = 0, perSecond = 0, timeoutMs = 0;
  bool skipFailed = false;
  FlagSet flags("lab_scan");
  flags.Int(&workers, "workers", "attempts in flight at once (0: the engine's default)");
  flags.Int(&perSecond, "per-second", "attempts started a second (0: the engine's default)");
  flags.Int(&timeoutMs, "dial-timeout-ms", "limit of one attempt in milliseconds (0: the engine's default)");
  flags.Bool(&skipFailed, "skip-failed", "end an attempt at once when its neighbour is known to have failed");
  if (flags.Parse(std::vector<std::string>(argv + 1, argv + argc), std::cerr) != FlagParse::kOk) return 2;
  std::vector<scan::Subnet> subnets;
  for (const std::string& arg : flags.Args()) {
    const auto eq = arg.find('=');
    subnets.push_back({arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }
  options.Workers = static_cast<int>(workers);
  options.PerSecond = static_cast<int>(perSecond);
  options.DialTimeout = std::chrono::milliseconds(timeoutMs);
  if (skipFailed) {
    options.defaults();
    options.dial = [limit = options.DialTimeout](const Context& ctx, const std::string& address) {
      scan::IPv4 ip;
      if (scan::ParseIPv4(address.substr(0, address.rfind(':')), ip) && NeighbourFailed(ip.value)) {
        return errors::FromErrno(EHOSTUNREACH);
      }
      return scan::dialTCP(ctx, address, limit);
    };
  }
  auto result = scan::Run(Context::Background(), subnets, options);
  if (!result) {
    std::fprintf(stderr, "lab_scan: %s\n", result.error().Text().c_str());
    return 2;
  }
  std::fputs(EncodeIndented(scan::ToJson(*result)).c_str(), stdout);
  return 0;
}
