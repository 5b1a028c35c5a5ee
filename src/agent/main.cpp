#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "agent/commands.h"

int main(int argc, char** argv) {
  // A closed standard output is a failed write for the command to report, not a silent death.
  signal(SIGPIPE, SIG_IGN);
  halvorix::agent::Args args(argv + 1, argv + argc);
  const int code = halvorix::agent::run(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // A task of the command may still run (the service's scanner when a scan does not stop in
  // time): end here, without the destructors of statics and library clean-up that it may still
  // be using. What was written is flushed above; the log writes each line as it comes.
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();  // the check at a normal exit does not run after _exit
#endif
  _exit(code);
}
