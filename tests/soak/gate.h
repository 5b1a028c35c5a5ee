// A relay on 127.0.0.1 in front of the stand-in, at a port that stays the same, so that the
// service can be made unreachable (connections refused) and connections can be reset, which
// the stand-in itself cannot do.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace halvorix::soak {

class Gate {
 public:
  explicit Gate(int targetPort);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  int Port() const { return port_; }
  // Stops listening: connections are refused until Admit.
  void Refuse();
  // Listens again on the same port.
  void Admit();
  bool Refusing() const;
  // The descriptors the gate holds to listen (none while it refuses).
  int ListeningDescriptors() const { return Refusing() ? 0 : 3; }
  // The next connection is reset as soon as it is accepted.
  void ResetNext();
  int Resets() const { return resets_; }

 private:
  struct Relay {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void listenOn(int port);
  void acceptLoop(int listener, int wake);
  void relay(int client);
  void reap(bool all);

  const int target_;
  int port_ = 0;
  mutable std::mutex mu_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex relayMu_;  // relays_ and resetNext_
  std::vector<Relay> relays_;
  bool resetNext_ = false;
  std::atomic<int> resets_{0};
};

}  // namespace halvorix::soak
