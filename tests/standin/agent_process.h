// Runs the real halvorix-agent program as a child process for end-to-end tests: a clean
// environment, chosen standard input, working folder and user, and its output kept in files so
// that a test can watch a long-running `run` while it works.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace halvorix::e2e {

struct Launch {
  std::vector<std::string> args{};  // the words after the program name
  std::vector<std::string> env{};   // "NAME=value" added to the clean environment
  std::string home{};               // HOME; empty: the test's temporary home
  bool noHome = false;              // no HOME at all
  std::string cwd{};                // working folder; empty: the test's own
  std::optional<std::string> input{};  // standard input's bytes; nullopt: /dev/null
  std::optional<uid_t> uid{};          // run as this user (and its group) instead of the test's
  // Trust only the certificates in this PEM file: the program runs in a mount namespace of its
  // own where the file stands in for the system's certificate bundle. When the namespace cannot
  // be made the program does not start and the exit code is kNoNamespace.
  std::string trust{};
};

inline constexpr int kNoNamespace = 125;

struct Finished {
  int exitCode = -1;  // -1 when the program did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration lasted{};  // from start, or from the last Signal
};

class AgentProcess {
 public:
  // Starts the program; outputDir holds its standard output and error files.
  AgentProcess(const std::string& program, const Launch& launch, const std::string& outputDir);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Out() const;
  std::string Err() const;
  // Waits until standard error holds text (true), the program ended or timeout passed (false).
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout) const;
  // Sends sig and notes the moment, so that Wait measures from it.
  void Signal(int sig);
  // Waits for the end; after timeout the program is killed and timedOut is set.
  Finished Wait(std::chrono::milliseconds timeout);
  bool Running() const;

 private:
  pid_t pid_ = -1;
  std::string outFile_;
  std::string errFile_;
  std::chrono::steady_clock::time_point from_;
  mutable std::optional<int> status_;
};

}  // namespace halvorix::e2e
