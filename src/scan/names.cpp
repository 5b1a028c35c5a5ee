#include "scan/names.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/fd.h"
#include "base/strings.h"
#include "scan/arp.h"

namespace halvorix::scan {

namespace {

constexpr std::uint16_t kNetBIOSPort = 137;
constexpr std::uint16_t kMDNSPort = 5353;
constexpr std::size_t kMaxReply = 1500;
constexpr int kMaxPointers = 16;
constexpr std::size_t kMaxNameBytes = 255;

std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Header with one question and the given identifier.
Bytes Header(std::uint16_t id) {
  Bytes b;
  Put16(b, id);
  Put16(b, 0x0000);
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

Error RunsPast() { return Error::New("name runs past the message"); }

// Waits until fd is ready for events or the deadline passes.
Result<void> WaitFor(int fd, short events, SteadyTime deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Fail(Error::New("i/o timeout"));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(errors::FromErrno(errno));
  }
}

}  // namespace

std::uint16_t randomID() {
  std::uint8_t b[2] = {};
  if (::getentropy(b, sizeof b) != 0) {
    // getentropy of two bytes does not fail on supported systems; fall back to the clock.
    const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
    b[0] = static_cast<std::uint8_t>(t);
    b[1] = static_cast<std::uint8_t>(t >> 8);
  }
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

Bytes nbstatQuery() {
  Bytes b = Header(randomID());
  b.push_back(0x20);
  // The wildcard name "*" and fifteen zero bytes, each byte as two letters from 'A'.
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t c = i == 0 ? '*' : 0;
    b.push_back(static_cast<std::uint8_t>('A' + (c >> 4)));
    b.push_back(static_cast<std::uint8_t>('A' + (c & 0x0F)));
  }
  b.push_back(0x00);
  Put16(b, 0x0021);
  Put16(b, 0x0001);
  return b;
}

Result<NBSTATAnswer> parseNBSTAT(const Bytes& reply, std::uint16_t id) {
  if (reply.size() < 12 || Get16(reply, 6) == 0) return Fail(Error::New("no answer"));
  // An answer counts only for our own request; the other header bits stay unchecked.
  if (Get16(reply, 0) != id) return Fail(Error::New("not an answer to this query"));
  auto end = skipName(reply, 12);
  if (!end) return Fail(end.error());
  std::size_t at = *end;
  if (reply.size() - at < 10 || Get16(reply, at) != 0x0021) return Fail(Error::New("not a node status answer"));
  const std::size_t length = Get16(reply, at + 8);
  at += 10;
  if (length == 0 || reply.size() - at < length) return Fail(Error::New("short answer"));
  const std::size_t dataEnd = at + length;
  const int count = reply[at++];
  NBSTATAnswer out;
  bool haveName = false, haveDomain = false;
  for (int i = 0; i < count && dataEnd - at >= 18; ++i, at += 18) {
    std::string name(reply.begin() + static_cast<long>(at), reply.begin() + static_cast<long>(at) + 15);
    const std::uint8_t suffix = reply[at + 15];
    const bool group = reply[at + 16] & 0x80;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    if (suffix != 0x00 || name.empty()) continue;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= 32 && c <= 126; })) continue;
    if (group && !haveDomain) {
      out.domain = name;
      haveDomain = true;
    } else if (!group && !haveName) {
      out.name = name;
      haveName = true;
    }
  }
  if (dataEnd - at >= 6) {
    const std::string mac = formatMAC(&reply[at], 6);
    if (mac != "00:00:00:00:00:00") out.mac = mac;
  }
  if (!haveName) return Fail(Error::New("no machine name in the answer"));
  return out;
}

PTRQuery ptrQuery(IPv4 addr) {
  PTRQuery q;
  q.id = randomID();
  q.request = Header(q.id);
  auto label = [&](const std::string& text) {
    q.request.push_back(static_cast<std::uint8_t>(text.size()));
    q.request.insert(q.request.end(), text.begin(), text.end());
  };
  for (int shift = 0; shift <= 24; shift += 8) label(std::to_string((addr.value >> shift) & 0xFF));
  label("in-addr");
  label("arpa");
  q.request.push_back(0x00);
  Put16(q.request, 12);
  Put16(q.request, 1);
  return q;
}

Result<std::string> parsePTRAnswer(const Bytes& reply, std::uint16_t id) {
  if (reply.size() < 12 || Get16(reply, 0) != id || !(reply[2] & 0x80)) {
    return Fail(Error::New("not an answer to this query"));
  }
  std::size_t at = 12;
  for (int q = Get16(reply, 4); q > 0; --q) {
    auto end = skipName(reply, at);
    if (!end) return Fail(end.error());
    at = *end + 4;
  }
  for (int a = Get16(reply, 6); a > 0; --a) {
    auto end = skipName(reply, at);
    if (!end) return Fail(end.error());
    at = *end;
    if (at > reply.size() || reply.size() - at < 10) return Fail(Error::New("short answer"));
    const std::uint16_t type = Get16(reply, at);
    const std::size_t length = Get16(reply, at + 8);
    at += 10;
    if (reply.size() - at < length) return Fail(Error::New("short answer"));
    if (type == 12) return readName(reply, at);
    at += length;
  }
  return Fail(Error::New("no PTR record in the answer"));
}

Result<std::size_t> skipName(const Bytes& msg, std::size_t offset) {
  while (true) {
    if (offset >= msg.size()) return Fail(RunsPast());
    const std::uint8_t b = msg[offset];
    if (b == 0) return offset + 1;
    if ((b & 0xC0) == 0xC0) {
      if (msg.size() - offset < 2) return Fail(RunsPast());
      return offset + 2;
    }
    if (b & 0xC0) return Fail(Error::New("bad label"));
    offset += 1 + b;
  }
}

Result<std::string> readName(const Bytes& msg, std::size_t offset) {
  std::string name;
  std::size_t total = 0;
  int pointers = 0;
  while (true) {
    if (pointers > kMaxPointers) return Fail(Error::New("too many compression pointers"));
    if (offset >= msg.size()) return Fail(RunsPast());
    const std::uint8_t b = msg[offset];
    if (b == 0) return name;
    if ((b & 0xC0) == 0xC0) {
      if (msg.size() - offset < 2) return Fail(RunsPast());
      offset = Get16(msg, offset) & 0x3FFF;
      ++pointers;
      continue;
    }
    if (b & 0xC0) return Fail(Error::New("bad label"));
    if (msg.size() - offset - 1 < b) return Fail(RunsPast());
    if (total > 0) name += '.';
    name.append(msg.begin() + static_cast<long>(offset) + 1, msg.begin() + static_cast<long>(offset) + 1 + b);
    total += b + 1u;
    if (total > kMaxNameBytes) return Fail(Error::New("name too long"));
    offset += 1 + b;
  }
}

std::string cleanName(std::string_view name) {
  std::string s(TrimSpace(name));
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.size() > 253) s.resize(253);
  std::erase_if(s, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  return s;
}

Result<Bytes> udpQuery(const Context& ctx, IPv4 addr, std::uint16_t port, const Bytes& request,
                       std::chrono::nanoseconds timeout) {
  if (auto err = ctx.Err()) return Fail(err);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
  if (!fd) return Fail(errors::FromErrno(errno));
  // No SOCK_CLOEXEC/SOCK_NONBLOCK on every system: set the flags afterwards.
  ::fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(addr.value);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    return Fail(errors::FromErrno(errno));
  }
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  if (auto ready = WaitFor(fd.Get(), POLLOUT, deadline); !ready) return Fail(ready.error());
  if (::send(fd.Get(), request.data(), request.size(), 0) < 0) return Fail(errors::FromErrno(errno));
  Bytes reply(kMaxReply);
  while (true) {
    if (auto ready = WaitFor(fd.Get(), POLLIN, deadline); !ready) return Fail(ready.error());
    const ssize_t n = ::recv(fd.Get(), reply.data(), reply.size(), 0);
    if (n >= 0) {
      reply.resize(static_cast<std::size_t>(n));
      return reply;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fail(errors::FromErrno(errno));
  }
}

Result<std::vector<std::string>> systemResolver(const std::string& addr) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (::inet_pton(AF_INET, addr.c_str(), &in.sin_addr) != 1) return Fail(errors::Errorf("bad address {}", addr));
  char host[NI_MAXHOST] = {};
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
  if (rc != 0) return Fail(Error::New(::gai_strerror(rc)));
  return std::vector<std::string>{host};
}

std::string reverseName(const Context& ctx, IPv4 addr, std::chrono::nanoseconds timeout, Resolver resolve) {
  // The resolver cannot be interrupted, so it runs on a thread of its own that owns its share
  // of the state; a late answer is simply dropped.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool stopped = false;
    std::string name;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, resolve = std::move(resolve), text = FormatIPv4(addr)] {
    auto found = resolve(text);
    std::lock_guard lock(shared->mu);
    if (found && !found->empty()) shared->name = cleanName(found->front());
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  auto [limited, cancel] = WithTimeout(ctx, timeout);
  ScopedCancel release(std::move(cancel));
  // Only the flag is read under the lock: looking at the context there could run this very
  // callback on the waiting thread.
  auto unregister = limited.OnDone([shared] {
    std::lock_guard lock(shared->mu);
    shared->stopped = true;
    shared->cv.notify_all();
  });
  std::string out;
  {
    const auto deadline = limited.Deadline().value_or(std::chrono::steady_clock::now() + timeout);
    std::unique_lock lock(shared->mu);
    shared->cv.wait_until(lock, deadline, [&] { return shared->done || shared->stopped; });
    if (shared->done) out = shared->name;
  }
  unregister();
  return out;
}

names lookupNames(const Context& ctx, IPv4 addr, std::chrono::nanoseconds timeout) {
  names out;
  std::thread dns([&] { out.dns = reverseName(ctx, addr, timeout, systemResolver); });
  std::thread netbios([&] {
    const Bytes request = nbstatQuery();
    const std::uint16_t id = Get16(request, 0);
    auto reply = udpQuery(ctx, addr, kNetBIOSPort, request, timeout);
    if (!reply) return;
    if (auto answer = parseNBSTAT(*reply, id)) {
      out.netbios = answer->name;
      out.netbiosDomain = answer->domain;
      out.mac = answer->mac;
    }
  });
  std::thread mdns([&] {
    const PTRQuery query = ptrQuery(addr);
    auto reply = udpQuery(ctx, addr, kMDNSPort, query.request, timeout);
    if (!reply) return;
    if (auto name = parsePTRAnswer(*reply, query.id)) out.mdns = cleanName(*name);
  });
  dns.join();
  netbios.join();
  mdns.join();
  return out;
}

}  // namespace halvorix::scan
