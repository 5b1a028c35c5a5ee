// What a device is called: reverse DNS through the system resolver, the NetBIOS node-status
// answer and the device's own multicast-DNS responder, asked at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scan/plan.h"

namespace halvorix::scan {

using Bytes = std::vector<std::uint8_t>;

// Every field is empty when nothing was learned.
struct names {
  std::string dns;
  std::string netbios;
  std::string netbiosDomain;
  std::string mdns;
  std::string mac;
};

// Asks the three naming systems at once; takes about one time-out at most and never fails.
names lookupNames(const Context& ctx, IPv4 addr, std::chrono::nanoseconds timeout);

// The system resolver's reverse lookup: the names of a dotted address, or an error.
using Resolver = std::function<halvorix::Result<std::vector<std::string>>(const std::string& addr)>;
halvorix::Result<std::vector<std::string>> systemResolver(const std::string& addr);
// The first name the resolver gives, cleaned, or empty text. Returns by the time-out or the
// end of ctx even while the resolver is still blocked (it finishes on its own thread).
std::string reverseName(const Context& ctx, IPv4 addr, std::chrono::nanoseconds timeout, Resolver resolve);

// One datagram to addr:port and the one datagram that comes back.
halvorix::Result<Bytes> udpQuery(const Context& ctx, IPv4 addr, std::uint16_t port, const Bytes& request,
                       std::chrono::nanoseconds timeout);

// Two bytes from the system's secure random source.
std::uint16_t randomID();

struct NBSTATAnswer {
  std::string name;
  std::string domain;
  std::string mac;
};
// The 50-byte node-status request for the wildcard name, with a new transaction identifier.
Bytes nbstatQuery();
// The machine name, workgroup and adapter address of a node-status answer. The answer must carry
// the request's transaction identifier.
halvorix::Result<NBSTATAnswer> parseNBSTAT(const Bytes& reply, std::uint16_t id);

struct PTRQuery {
  Bytes request;
  std::uint16_t id = 0;
};
// A reverse-address (PTR) query for addr, such as 20.1.168.192.in-addr.arpa.
PTRQuery ptrQuery(IPv4 addr);
// The name of the first PTR record of an answer to the query with this identifier.
halvorix::Result<std::string> parsePTRAnswer(const Bytes& reply, std::uint16_t id);

// The offset just past the encoded name at offset.
halvorix::Result<std::size_t> skipName(const Bytes& msg, std::size_t offset);
// The dotted name at offset, following compression pointers.
halvorix::Result<std::string> readName(const Bytes& msg, std::size_t offset);
// Trimmed, without one trailing dot, at most 253 bytes, without control characters.
std::string cleanName(std::string_view name);

}  // namespace halvorix::scan
