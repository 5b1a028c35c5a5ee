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
  // Whatever killed writers left goes before anything is read or written.
  (void)store.Tidy();
  auto pair = store.LoadEnrolment();
  if (!pair) {
    err << pair.error().Text() << "\n";
    return errors::Is(pair.error(), config::ErrNotEnrolled()) ? kExitNotSetUp : kExitFailed;
  }
  loaded = Enrolment{std::move(store), std::move(pair->config), std::move(pair->token)};
  return kExitOK;
}

}  // namespace halvorix::agent
