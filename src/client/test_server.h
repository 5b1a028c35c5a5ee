// The service's stand-in for tests: an HTTP(S) server on 127.0.0.1 at a port the system picks,
// recording every request it handled.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"

namespace halvorix::client::testing {

struct SeenRequest {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;

  bool Has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string Get(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Access to a running server's route table: holds the lock that the server's threads take before
// they route a request, so a route added now is seen by every later request.
class RouteEditor {
 public:
  RouteEditor(httplib::Server& server, std::mutex& mu) : lock_(mu), server_(server) {}
  httplib::Server* operator->() { return &server_; }

 private:
  std::unique_lock<std::mutex> lock_;
  httplib::Server& server_;
};

class TestServer {
 public:
  // Plain HTTP.
  TestServer();
  // HTTPS with this certificate and key (the server keeps its own references).
  TestServer(X509* cert, EVP_PKEY* key);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Add routes before the first request that needs them: Routes()->Get(...).
  RouteEditor Routes() { return {*server_, routesMu_}; }
  int Port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string URL() const;
  std::vector<SeenRequest> Requests() const;

  void Stop();

 private:
  void Start(bool tls);
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = -1;
  std::thread thread_;
  std::mutex routesMu_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A TCP port on 127.0.0.1 that accepts connections into its backlog and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = -1;
};

// A server on 127.0.0.1 that answers one connection with the given bytes, exactly as written,
// after reading the request's headers.
class RawServer {
 public:
  explicit RawServer(std::string answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
int UnusedPort();

// A client for server with the agent's version; a test that cannot make one stops here.
Client MustNew(const std::string& server, const Options& options = {});

// Answers with status and body of the given content type.
void Reply(httplib::Response& res, int status, const std::string& body, const char* type = "application/json");

}  // namespace halvorix::client::testing
