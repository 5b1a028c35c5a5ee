// A certificate authority made on the spot for an HTTPS stand-in: nothing of it is kept in the
// source tree, and its key lives only in the folder it was written to.
#pragma once

#include <string>

#include "base/error.h"
#include "standin.h"

namespace halvorix::standin {

struct TestCA {
  std::string caFile;  // the CA's certificate (PEM), to be trusted by the client under test
  TLSFiles server;     // certificate for 127.0.0.1 and localhost signed by the CA, and its key
};

// Writes ca.pem, server.pem and server.key (mode 0600) into folder, which must exist.
Result<TestCA> MakeTestCA(const std::string& folder);

}  // namespace halvorix::standin
