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
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "scan/run.h"

namespace {

// Reads "-name=N" into n; false when arg is not that flag.
bool IntFlag(std::string_view arg, std::string_view name, int& n) {
  if (arg.size() <= name.size() + 1 || arg.substr(0, name.size()) != name || arg[name.size()] != '=') return false;
  n = std::atoi(std::string(arg.substr(name.size() + 1)).c_str());
  return true;
}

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
  std::vector<scan::Subnet> subnets;
  scan::Options options;
  options.Hostname = "lab-scanner";
  options.Version = "lab";
  int timeoutMs = 0;
  int skipFailed = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (IntFlag(arg, "-workers", options.Workers) || IntFlag(arg, "-per-second", options.PerSecond) ||
        IntFlag(arg, "-dial-timeout-ms", timeoutMs) || IntFlag(arg, "-skip-failed", skipFailed)) {
      continue;
    }
    const auto eq = arg.find('=');
    subnets.push_back({arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1)});
  }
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
