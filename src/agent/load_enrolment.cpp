#include "agent/commands.h"

namespace halvorix::agent {

int loadEnrolment(std::string_view folder, std::ostream& err, Enrolment& loaded) {
  auto store = config::Open(folder);
  if (!store) {
    err << store.error().Text() << "\n";
    return kExitFailed;
  }
  auto config = store->Load();
  Result<std::string> token = config ? store->Token() : Fail(config.error());
  if (!token) {
    err << token.error().Text() << "\n";
    return errors::Is(token.error(), config::ErrNotEnrolled()) ? kExitNotSetUp : kExitFailed;
  }
  loaded = Enrolment{std::move(*store), std::move(*config), std::move(*token)};
  return kExitOK;
}

}  // namespace halvorix::agent
