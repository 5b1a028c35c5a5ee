// Test helper: a child process that writes a file over and over is killed with SIGKILL at
// random moments; after each kill the caller checks what is on disk.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

namespace halvorix::testing {

// Runs rounds times: forks a child that calls write(i) for i = 0, 1, 2 ... forever, waits until
// its first write is done, lets it run for a random 0-3 ms, kills it and calls check(). Returns
// an empty text, or what went wrong (a failed check stops the loop).
inline std::string KillWhileWriting(int rounds, const std::function<bool(long)>& write,
                                    const std::function<std::string()>& check) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause_us(0, 3000);
  for (int round = 0; round < rounds; ++round) {
    int ready[2];
    if (::pipe(ready) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
      ::close(ready[0]);
      for (long i = 0;; ++i) {
        if (!write(i)) ::_exit(3);
        if (i == 0) {
          (void)!::write(ready[1], "r", 1);
          ::close(ready[1]);
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!started) return "round " + std::to_string(round) + ": the writer failed before its first write";
    if (!WIFSIGNALED(status)) return "round " + std::to_string(round) + ": the writer stopped by itself";
    if (std::string problem = check(); !problem.empty()) return "round " + std::to_string(round) + ": " + problem;
  }
  return "";
}

}  // namespace halvorix::testing
