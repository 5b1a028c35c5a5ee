#include <signal.h>

#include <iostream>

#include "agent/commands.h"

int main(int argc, char** argv) {
  // A closed standard output is a failed write for the command to report, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  halvorix::agent::Args args(argv + 1, argv + argc);
  const int code = halvorix::agent::run(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
