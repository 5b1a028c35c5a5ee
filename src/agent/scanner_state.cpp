#include "agent/commands.h"

namespace halvorix::agent {

void addScannerState(const config::Store& store, report::DeviceReport& report) {
  auto state = store.Scanner();
  if (!state) {
    report.Scanner.reset();
    return;
  }
  report.Scanner = report::Scanner{state->Enabled, state->LastScanSentAt};
}

}  // namespace halvorix::agent
