#include "agent/commands.h"

namespace halvorix::agent {

int openStore(std::string_view folder, std::ostream& err, config::Store& store) {
  auto opened = config::Open(folder);
  if (!opened) {
    err << opened.error().Text() << "\n";
    return kExitFailed;
  }
  store = std::move(*opened);
  return kExitOK;
}

int loadEnrolment(std::string_view folder, std::ostream& err, Enrolment& loaded) {
  config::Store store;
  if (const int code = openStore(folder, err, store); code != kExitOK) return code;
  auto config = store.Load();
  Result<std::string> token = config ? store.Token() : Fail(config.error());
  if (!token) {
    err << token.error().Text() << "\n";
    return errors::Is(token.error(), config::ErrNotEnrolled()) ? kExitNotSetUp : kExitFailed;
  }
  loaded = Enrolment{std::move(store), std::move(*config), std::move(*token)};
  return kExitOK;
}

}  // namespace halvorix::agent
