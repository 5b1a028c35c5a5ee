#include <fmt/format.h>

#include "agent/commands.h"
#include "base/quote.h"

namespace halvorix::agent {

std::string workspaceLabel(const config::Config& c) {
  if (!c.WorkspaceName.empty()) return Quote(c.WorkspaceName);
  return fmt::format("workspace {}", c.WorkspaceID);
}

}  // namespace halvorix::agent
