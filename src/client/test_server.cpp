#include "client/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "build_config.h"

namespace halvorix::client::testing {

namespace {

// Test traffic goes to 127.0.0.1 only: keep a proxy from the environment out of the way.
class NoProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
  }
};

[[maybe_unused]] ::testing::Environment* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

int BindLoopback(sockaddr_in& addr) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

}  // namespace

TestServer::TestServer() {
  server_ = std::make_unique<httplib::Server>();
  Start(false);
}

TestServer::TestServer(X509* cert, EVP_PKEY* key) {
  server_ = std::make_unique<httplib::SSLServer>(cert, key);
  Start(true);
}

void TestServer::Start(bool tls) {
  tls_ = tls;
  server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    std::lock_guard lock(routesMu_);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Recorded before the answer goes out, so a client that has its answer finds the request here.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, req.body, req.headers});
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: wait until the accept loop has begun.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() { Stop(); }

void TestServer::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> TestServer::Requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

SilentListener::SilentListener() {
  sockaddr_in addr{};
  fd_ = BindLoopback(addr);
  if (listen(fd_, 16) != 0) throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) close(fd_);
}

RawServer::RawServer(std::string answer) {
  sockaddr_in addr{};
  fd_ = BindLoopback(addr);
  if (listen(fd_, 4) != 0) throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([fd = fd_, answer = std::move(answer)] {
    const int conn = accept(fd, nullptr, nullptr);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    // Only a whole request is answered (not the destructor's wake-up connection).
    const bool whole = request.find("\r\n\r\n") != std::string::npos;
    for (std::size_t off = 0; whole && off < answer.size();) {
      const ssize_t n = write(conn, answer.data() + off, answer.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(conn);
  });
}

RawServer::~RawServer() {
  // When no client came, one more connection ends the pending accept (closing or shutting down a
  // listening socket does not wake accept everywhere).
  if (const int poke = socket(AF_INET, SOCK_STREAM, 0); poke >= 0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    (void)connect(poke, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(poke);
  }
  thread_.join();
  close(fd_);
}

int UnusedPort() {
  sockaddr_in addr{};
  const int fd = BindLoopback(addr);
  close(fd);
  return ntohs(addr.sin_port);
}

Client MustNew(const std::string& server, const Options& options) {
  auto client = New(server, build::kAgentVersion, options);
  if (!client) {
    std::fprintf(stderr, "client for %s: %s\n", server.c_str(), client.error().Text().c_str());
    std::abort();
  }
  return *client;
}

void Reply(httplib::Response& res, int status, const std::string& body, const char* type) {
  res.status = status;
  res.set_content(body, type);
}

}  // namespace halvorix::client::testing
