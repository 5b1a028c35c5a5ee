#include <fmt/format.h>

#include "agent/stage_enrol.h"
#include "agent/token_input.h"
#include "base/flags.h"
#include "base/strings.h"
#include "build_config.h"
#include "client/server.h"
#include "config/store.h"

namespace halvorix::agent {

namespace {

constexpr std::string_view kEnrolLater = "Enrol later with: sudo /Library/Halvorix/Agent/halvorix-agent enrol";

int stage(const config::Store& store, std::string_view server, std::string_view token, std::ostream& err) {
  if (auto saved = store.SavePending(TrimSpace(server), token); !saved) {
    err << "could not save the enrolment for the service: " << saved.error().Text() << "\n";
    return kExitFailed;
  }
  return kExitOK;
}

}  // namespace

int askAndStage(const std::string& folder, const std::string& server, const std::string& near, std::ostream& out,
                std::ostream& err, const Dialogs& dialogs, std::chrono::nanoseconds limit) {
  auto store = config::Open(folder);
  if (!store) {
    err << store.error().Text() << "\n";
    return kExitFailed;
  }
  if (store->Load()) {
    out << "This Mac is already enrolled: not asking for a token.\n";
    return kExitOK;
  }
  if (store->Pending()) {
    out << "An enrolment is already waiting for the service: not asking for a token.\n";
    return kExitOK;
  }
  if (auto parsed = client::ParseServer(server); !parsed) {
    err << "server: " << parsed.error().Text() << "\n";
    return kExitUsage;
  }
  // An installer that is stopped ends the dialogs as well, instead of leaving one on screen.
  auto [ctx, cancel] = signalContext(limit);
  ScopedCancel release(cancel);
  const std::string refused = fmt::format(
      "That file does not hold a Halvorix enrolment token. A token starts with {}. Make one in Halvorix under Admin > "
      "Device agents and save it in a text file.",
      build::kEnrolTokenPrefix);
  for (int file = 1; file <= 3; ++file) {
    auto chosen = dialogs.chooseTokenFile(ctx, near);
    if (!chosen) {
      out << "No token file chosen (" << chosen.error().Text() << "). " << kEnrolLater << "\n";
      return kExitOK;
    }
    if (auto token = tokenIn(*chosen)) {
      if (int code = stage(*store, server, *token, err); code != kExitOK) return code;
      out << "Token file received: the service enrols this Mac in the next minute.\n";
      return kExitOK;
    }
    if (file == 3 || !dialogs.tokenFileRefused(ctx, refused)) break;
  }
  out << "No enrolment token found. " << kEnrolLater << "\n";
  return kExitOK;
}

int runStageEnrolWith(const Args& args, std::ostream& out, std::ostream& err, const Dialogs& dialogs) {
  FlagSet flags("stage-enrol");
  std::string server = build::kDefaultServer, tokenFlag, tokenFile, near, folder;
  bool ask = false;
  flags.String(&server, "server", "");
  flags.String(&tokenFlag, "token", "");
  flags.String(&tokenFile, "token-file", "");
  flags.Bool(&ask, "ask", "");
  flags.String(&near, "near", "");
  flags.String(&folder, "config-dir", "");
  if (flags.Parse(args, err) != FlagParse::kOk) return kExitUsage;

  if (ask) return askAndStage(folder, server, near, out, err, dialogs);

  std::string token(TrimSpace(tokenFlag));
  if (token.empty() && !tokenFile.empty()) {
    auto read = readTokenFile(tokenFile);
    if (!read) {
      err << read.error().Text() << "\n";
      return kExitUsage;
    }
    token = *read;
  }
  // An installer may always call this and pass a token only when it has one.
  if (token.empty()) return kExitOK;
  if (auto parsed = client::ParseServer(server); !parsed) {
    err << "SERVER: " << parsed.error().Text() << "\n";
    return kExitUsage;
  }
  if (!token.starts_with(build::kEnrolTokenPrefix)) {
    err << "TOKEN is not an enrolment token: it should start with " << build::kEnrolTokenPrefix << "\n";
    return kExitUsage;
  }
  if (auto ok = checkTokenCharacters(token); !ok) {
    err << ok.error().Text() << "\n";
    return kExitUsage;
  }
  auto store = config::Open(folder);
  if (!store) {
    err << store.error().Text() << "\n";
    return kExitFailed;
  }
  return stage(*store, server, token, err);
}

int runStageEnrol(const Args& args, std::ostream& out, std::ostream& err, const Env& env) {
  return runStageEnrolWith(args, out, err, systemDialogs(env));
}

}  // namespace halvorix::agent
