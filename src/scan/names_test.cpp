#include "scan/names.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace halvorix::scan {
namespace {

using namespace std::chrono_literals;

void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void PutName(Bytes& b, std::initializer_list<std::string> labels) {
  for (const auto& l : labels) {
    b.push_back(static_cast<std::uint8_t>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  b.push_back(0);
}

Bytes Header(unsigned id, unsigned flags, unsigned questions, unsigned answers) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put16(b, questions);
  Put16(b, answers);
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

TEST(NBSTATQuery, GoldenBytes) {
  const std::string name = "CKAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  ASSERT_EQ(name.size(), 32u);
  Bytes want = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20};
  want.insert(want.end(), name.begin(), name.end());
  want.insert(want.end(), {0x00, 0x00, 0x21, 0x00, 0x01});
  std::set<unsigned> ids;
  for (int i = 0; i < 8; ++i) {
    const Bytes got = nbstatQuery();
    ASSERT_EQ(got.size(), 50u);
    EXPECT_EQ(Bytes(got.begin() + 2, got.end()), want);
    ids.insert(got[0] << 8 | got[1]);
  }
  EXPECT_GT(ids.size(), 1u) << "the transaction identifier must change";
}

TEST(PTRQuery, GoldenBytes) {
  IPv4 addr;
  ASSERT_TRUE(ParseIPv4("192.168.1.20", addr));
  const PTRQuery q = ptrQuery(addr);
  Bytes want = {static_cast<std::uint8_t>(q.id >> 8), static_cast<std::uint8_t>(q.id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  PutName(want, {"20", "1", "168", "192", "in-addr", "arpa"});
  Put16(want, 12);
  Put16(want, 1);
  EXPECT_EQ(q.request, want);
  const Bytes golden = {2, '2', '0', 1, '1', 3, '1', '6', '8', 3, '1', '9', '2'};
  EXPECT_TRUE(std::equal(golden.begin(), golden.end(), q.request.begin() + 12));
  ASSERT_TRUE(ParseIPv4("10.0.0.1", addr));
  EXPECT_EQ(ptrQuery(addr).request.size(), 12u + 1 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 8 + 5 + 1 + 4);
}

struct Entry {
  std::string name;  // up to 15 bytes, padded with pad
  std::uint8_t suffix;
  bool group;
  char pad = ' ';
};

Bytes NBSTATReply(unsigned id, const std::vector<Entry>& entries, const Bytes& tail, int countOverride = -1) {
  Bytes b = Header(id, 0x8400, 0, 1);
  b.push_back(0x20);
  for (int i = 0; i < 32; ++i) b.push_back(i < 2 ? (i == 0 ? 'C' : 'K') : 'A');
  b.push_back(0);
  Put16(b, 0x21);
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 0);
  Bytes data;
  data.push_back(static_cast<std::uint8_t>(countOverride >= 0 ? countOverride : entries.size()));
  for (const auto& e : entries) {
    std::string n = e.name;
    n.resize(15, e.pad);
    data.insert(data.end(), n.begin(), n.end());
    data.push_back(e.suffix);
    data.push_back(e.group ? 0x84 : 0x04);
    data.push_back(0x00);
  }
  data.insert(data.end(), tail.begin(), tail.end());
  Put16(b, static_cast<unsigned>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

const Bytes kMAC = {0x00, 0x1b, 0x63, 0x84, 0x45, 0xe6};

TEST(ParseNBSTAT, Table) {
  struct Case {
    std::string what;
    Bytes reply;
    std::string name, domain, mac, error;
  };
  Bytes truncated = NBSTATReply(7, {{"PC", 0, false}}, kMAC);
  truncated.pop_back();  // data length now promises one byte more than there is
  Bytes zeroLength = Header(7, 0x8400, 0, 1);
  PutName(zeroLength, {"X"});
  Put16(zeroLength, 0x21);
  Put16(zeroLength, 1);
  Put16(zeroLength, 0);
  Put16(zeroLength, 0);
  Put16(zeroLength, 0);
  Bytes wrongType = NBSTATReply(7, {{"PC", 0, false}}, kMAC);
  wrongType[12 + 34 + 1] = 0x20;
  const Case cases[] = {
      {"typical table", NBSTATReply(7, {{"OFFICE-PC", 0x00, false}, {"OFFICE-PC", 0x20, false},
                                        {"WORKGROUP", 0x00, true}, {"WORKGROUP", 0x1E, true}}, kMAC),
       "OFFICE-PC", "WORKGROUP", "00:1b:63:84:45:e6", ""},
      {"zero padding", NBSTATReply(7, {{"PRINTER", 0x00, false, '\0'}}, kMAC), "PRINTER", "", "00:1b:63:84:45:e6", ""},
      {"first unique name wins", NBSTATReply(7, {{"FIRST", 0, false}, {"SECOND", 0, false}}, {}), "FIRST", "", "", ""},
      {"non-ASCII name passed over", NBSTATReply(7, {{"CAF\xC9", 0, false}, {"CAFE", 0, false}}, kMAC), "CAFE", "",
       "00:1b:63:84:45:e6", ""},
      {"control byte passed over", NBSTATReply(7, {{"A\tB", 0, false}, {"AB", 0, false}}, {}), "AB", "", "", ""},
      {"zero unit address", NBSTATReply(7, {{"PC", 0, false}}, {0, 0, 0, 0, 0, 0}), "PC", "", "", ""},
      {"ends after the table", NBSTATReply(7, {{"PC", 0, false}}, {}), "PC", "", "", ""},
      {"five bytes left", NBSTATReply(7, {{"PC", 0, false}}, {1, 2, 3, 4, 5}), "PC", "", "", ""},
      {"count larger than the table", NBSTATReply(7, {{"PC", 0, false}}, {}, 200), "PC", "", "", ""},
      // With a count of 0 the unit address follows the count byte at once.
      {"count smaller than the table", NBSTATReply(7, {{"PC", 0, false}}, {}, 0), "", "", "",
       "no machine name in the answer"},
      {"only group names", NBSTATReply(7, {{"WORKGROUP", 0, true}}, kMAC), "", "", "", "no machine name in the answer"},
      {"only other suffixes", NBSTATReply(7, {{"PC", 0x20, false}, {"PC", 0x03, false}}, kMAC), "", "", "",
       "no machine name in the answer"},
      {"blank name", NBSTATReply(7, {{"", 0, false}}, kMAC), "", "", "", "no machine name in the answer"},
      {"another transaction", NBSTATReply(8, {{"PC", 0, false}}, kMAC), "", "", "", "not an answer to this query"},
      {"too short", Bytes(11, 0), "", "", "", "no answer"},
      {"no answers", Header(7, 0x8400, 1, 0), "", "", "", "no answer"},
      {"name past the end", Header(7, 0x8400, 0, 1), "", "", "", "name runs past the message"},
      {"wrong type", wrongType, "", "", "", "not a node status answer"},
      {"data past the end", truncated, "", "", "", "short answer"},
      {"empty data", zeroLength, "", "", "", "short answer"},
  };
  for (const auto& c : cases) {
    auto got = parseNBSTAT(c.reply, 7);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->name, c.name) << c.what;
    EXPECT_EQ(got->domain, c.domain) << c.what;
    EXPECT_EQ(got->mac, c.mac) << c.what;
  }
}

// An answer to the query for 20.1.168.192.in-addr.arpa with the given answer records.
Bytes PTRReply(unsigned id, unsigned flags, const std::vector<Bytes>& answers) {
  Bytes b = Header(id, flags, 1, static_cast<unsigned>(answers.size()));
  PutName(b, {"20", "1", "168", "192", "in-addr", "arpa"});
  Put16(b, 12);
  Put16(b, 1);
  for (const auto& a : answers) b.insert(b.end(), a.begin(), a.end());
  return b;
}

Bytes Record(unsigned type, const Bytes& data) {
  Bytes r = {0xC0, 12};  // owner: the question's name
  Put16(r, type);
  Put16(r, 1);
  Put16(r, 0);
  Put16(r, 120);
  Put16(r, static_cast<unsigned>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

Bytes Labels(std::initializer_list<std::string> labels) {
  Bytes b;
  PutName(b, labels);
  return b;
}

// A PTR record whose name is a chain of n pointers, each to the next, ending in the name "x".
Bytes PointerChain(unsigned n) {
  Bytes b = PTRReply(9, 0x8400, {});
  b[7] = 1;
  b.insert(b.end(), {0xC0, 12});
  Put16(b, 12);
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 120);
  Put16(b, 2 * n + 3);
  const std::size_t data = b.size();
  for (unsigned i = 1; i <= n; ++i) Put16(b, 0xC000 | static_cast<unsigned>(data + 2 * i));
  b.insert(b.end(), {1, 'x', 0});
  return b;
}

TEST(ParsePTRAnswer, Table) {
  struct Case {
    std::string what;
    Bytes reply;
    std::string name, error;
  };
  Bytes loop = PTRReply(9, 0x8400, {Record(12, {0xC0, 0x00})});
  const std::size_t loopAt = loop.size() - 2;
  loop[loopAt] = static_cast<std::uint8_t>(0xC0 | (loopAt >> 8));
  loop[loopAt + 1] = static_cast<std::uint8_t>(loopAt);

  Bytes longName;
  for (int i = 0; i < 5; ++i) {
    longName.push_back(60);
    longName.insert(longName.end(), 60, 'a');
  }
  longName.push_back(0);

  const Case cases[] = {
      {"plain", PTRReply(9, 0x8400, {Record(12, Labels({"printer", "local"}))}), "printer.local", ""},
      {"trailing dot kept for cleanName", PTRReply(9, 0x8400, {Record(12, Labels({"a", "local"}))}), "a.local", ""},
      {"CNAME first", PTRReply(9, 0x8400, {Record(5, Labels({"alias"})), Record(12, Labels({"real", "local"}))}),
       "real.local", ""},
      {"pointer into the question", PTRReply(9, 0x8400, {Record(12, {0xC0, 12})}), "20.1.168.192.in-addr.arpa", ""},
      {"label then pointer", PTRReply(9, 0x8400, {Record(12, {3, 'm', 'a', 'c', 0xC0, 25})}), "mac.in-addr.arpa", ""},
      {"empty name", PTRReply(9, 0x8400, {Record(12, {0})}), "", ""},
      {"sixteen pointers", PointerChain(16), "x", ""},
      {"seventeen pointers", PointerChain(17), "", "too many compression pointers"},
      {"pointer loop", loop, "", "too many compression pointers"},
      {"wrong identifier", PTRReply(10, 0x8400, {Record(12, Labels({"a"}))}), "", "not an answer to this query"},
      {"no response bit", PTRReply(9, 0x0400, {Record(12, Labels({"a"}))}), "", "not an answer to this query"},
      {"too short", Bytes(11, 0), "", "not an answer to this query"},
      {"no answers", PTRReply(9, 0x8400, {}), "", "no PTR record in the answer"},
      {"only a CNAME", PTRReply(9, 0x8400, {Record(5, Labels({"alias"}))}), "", "no PTR record in the answer"},
      {"name too long", PTRReply(9, 0x8400, {Record(12, longName)}), "", "name too long"},
      {"bad label", PTRReply(9, 0x8400, {Record(12, {0x40, 'a', 0})}), "", "bad label"},
      {"forward pointer past the end", PTRReply(9, 0x8400, {Record(12, {0xFF, 0xFF})}), "",
       "name runs past the message"},
      {"record data past the end", [] {
         Bytes b = PTRReply(9, 0x8400, {Record(12, Labels({"host"}))});
         b.pop_back();
         return b;
       }(), "", "short answer"},
      {"record header cut", [] {
         Bytes b = PTRReply(9, 0x8400, {Record(12, Labels({"host"}))});
         b.resize(b.size() - Labels({"host"}).size() - 3);
         return b;
       }(), "", "short answer"},
      {"label past the end", [] {
         Bytes b = PTRReply(9, 0x8400, {Record(12, {5, 'a', 'b'})});
         return b;
       }(), "", "name runs past the message"},
      {"question past the end", [] {
         Bytes b = Header(9, 0x8400, 3, 1);
         PutName(b, {"x"});
         return b;
       }(), "", "name runs past the message"},
  };
  for (const auto& c : cases) {
    auto got = parsePTRAnswer(c.reply, 9);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.what << " gave " << *got;
      EXPECT_EQ(got.error().Text(), c.error) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.name) << c.what;
  }
}

TEST(SkipName, Table) {
  struct Case {
    Bytes msg;
    std::size_t offset;
    std::size_t want;
    std::string error;
  };
  const Case cases[] = {
      {{0}, 0, 1, ""},
      {{1, 'a', 0, 9}, 0, 3, ""},
      {{1, 'a', 0xC0, 0}, 0, 4, ""},
      {{1, 'a', 0xC0}, 0, 0, "name runs past the message"},
      {{1, 'a'}, 0, 0, "name runs past the message"},
      {{5, 'a'}, 0, 0, "name runs past the message"},
      {{0x80, 0}, 0, 0, "bad label"},
      {{0}, 1, 0, "name runs past the message"},
      {{0}, 99, 0, "name runs past the message"},
  };
  for (const auto& c : cases) {
    auto got = skipName(c.msg, c.offset);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST(CleanName, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"host.example.", "host.example"},
      {"  host.example.  \n", "host.example"},
      {"host..", "host."},
      {"ho\tst", "host"},
      {std::string("a\0b\x7f" "c", 5), "abc"},
      {std::string(300, 'x'), std::string(253, 'x')},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << c.in;
}

TEST(ReverseName, BoundedWhenTheResolverBlocks) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  Resolver blocking = [release](const std::string&) -> Result<std::vector<std::string>> {
    while (!release->load()) std::this_thread::sleep_for(5ms);
    return std::vector<std::string>{"late.example"};
  };
  IPv4 addr{0x0A000001};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reverseName(Context::Background(), addr, 100ms, blocking), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the lookup must not wait for the resolver";

  // Cancellation ends the wait too, long before the time-out.
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_EQ(reverseName(ctx, addr, std::chrono::hours(1), blocking), "");
  canceller.join();
  release->store(true);
}

TEST(ReverseName, TakesTheFirstNameCleaned) {
  IPv4 addr{0x0A000001};
  std::string asked;
  Resolver fine = [&asked](const std::string& a) -> Result<std::vector<std::string>> {
    asked = a;
    return std::vector<std::string>{"nas\t.office.lan.", "other"};
  };
  EXPECT_EQ(reverseName(Context::Background(), addr, 30s, fine), "nas.office.lan");
  EXPECT_EQ(asked, "10.0.0.1");
  Resolver failing = [](const std::string&) -> Result<std::vector<std::string>> { return Fail(Error::New("nx")); };
  EXPECT_EQ(reverseName(Context::Background(), addr, 30s, failing), "");
  Resolver empty = [](const std::string&) -> Result<std::vector<std::string>> { return std::vector<std::string>{}; };
  EXPECT_EQ(reverseName(Context::Background(), addr, 30s, empty), "");
}

// udpQuery against a responder on the loopback address.
TEST(UDPQuery, OneDatagramEachWay) {
  const int server = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const auto port = ntohs(addr.sin_port);
  std::thread echo([server] {
    std::uint8_t buf[2000];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) return;
    Bytes big(1600, 0xAB);  // longer than one reply may be
    big[0] = buf[0];
    ::sendto(server, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
  });
  auto reply = udpQuery(Context::Background(), IPv4{INADDR_LOOPBACK}, port, Bytes{42, 1, 2}, 10s);
  echo.join();
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->size(), 1500u);
  EXPECT_EQ((*reply)[0], 42);

  // Nobody answers: the deadline ends the wait.
  auto silent = udpQuery(Context::Background(), IPv4{INADDR_LOOPBACK}, port, Bytes{1}, 50ms);
  EXPECT_FALSE(silent);
  ::close(server);

  auto cancelled = [] {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    return udpQuery(ctx, IPv4{INADDR_LOOPBACK}, 9, Bytes{1}, 10s);
  }();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().Text(), "context canceled");
}

}  // namespace
}  // namespace halvorix::scan
