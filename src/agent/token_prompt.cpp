#include <sys/stat.h>

#include <filesystem>

#include "agent/token_input.h"
#include "base/fs.h"
#include "base/strings.h"
#include "build_config.h"

namespace halvorix::agent {

namespace {

// dir joined with rest, cleaned: repeated separators, "." and ".." elements go.
std::string joinClean(const std::string& dir, std::string_view rest) {
  std::string joined = std::filesystem::path(dir + "/" + std::string(rest)).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

Error noToken() { return Error::New("no enrolment token given"); }

// text without one pair of matching quotes around it, as a terminal or a copied snippet adds them.
std::string_view withoutQuotes(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    return TrimSpace(text.substr(1, text.size() - 2));
  }
  return text;
}

}  // namespace

std::string invokingHome(const Env& env) {
  if (auto sudoUser = env.getenv("SUDO_USER"); sudoUser && !sudoUser->empty()) {
    if (auto user = env.lookupUser(*sudoUser)) return user->home;
  }
  return env.getenv("HOME").value_or("");
}

uid_t invokingUid(const Env& env) {
  if (auto sudoUser = env.getenv("SUDO_USER"); sudoUser && !sudoUser->empty()) {
    if (auto user = env.lookupUser(*sudoUser)) return user->uid;
  }
  return env.uid;
}

std::string cleanPath(std::string_view typed, const Env& env) {
  std::string_view trimmed = TrimSpace(typed);
  std::string path;
  if (trimmed.size() >= 2 && (trimmed.front() == '\'' || trimmed.front() == '"') && trimmed.back() == trimmed.front()) {
    path = std::string(trimmed.substr(1, trimmed.size() - 2));
  } else {
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
      if (trimmed[i] == '\\' && i + 1 < trimmed.size()) ++i;
      path += trimmed[i];
    }
  }
  if (path == "~" || path.starts_with("~/")) {
    const std::string home = invokingHome(env);
    if (!home.empty()) return joinClean(home, std::string_view(path).substr(1));
  }
  return path;
}

Result<std::string> askForToken(std::ostream& prompt, const Env& env) {
  const std::string fallback = env.workDir == "." ? "token.txt" : JoinPath(env.workDir, "token.txt");
  // token.txt is offered only when the person running the command or root owns it: another user
  // could have left one in a shared folder.
  const uid_t owner = invokingUid(env);
  struct stat st {};
  const bool offer =
      ::stat(fallback.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == owner || st.st_uid == 0);

  // One write, so that nothing another process prints can land inside the question.
  const std::string question =
      std::string("Enrolment token file from Halvorix (Admin > Device agents).\nDrag the file here, or type its path") +
      (offer ? " (Enter for token.txt)" : "") + ": ";
  prompt.write(question.data(), static_cast<std::streamsize>(question.size()));
  prompt.flush();

  if (env.in == nullptr) return Fail(noToken());
  std::string answer;
  bool any = false;
  char c;
  while (env.in->get(c)) {
    any = true;
    if (c == '\n') break;
    if (answer.size() == kMaxPromptAnswer) return Fail(Error::New("that answer is too long to be a file path"));
    answer += c;
  }
  if (!any) return Fail(noToken());

  const PromptAnswer parsed = parsePromptAnswer(answer, env);
  switch (parsed.kind) {
    case PromptAnswer::Kind::kToken:
      return parsed.text;
    case PromptAnswer::Kind::kEmpty:
      if (!offer) return Fail(noToken());
      return readTokenFileOwnedBy(fallback, owner);
    case PromptAnswer::Kind::kPath:
      return readTokenFile(parsed.text);
    case PromptAnswer::Kind::kPathNotShown:
      break;
  }
  // Messages on a terminal end up in installer and management logs: this one never repeats the
  // answer.
  auto read = readTokenFileShownAs(parsed.text, "the file named in the answer");
  if (read) return read;
  return Fail(errors::Wrapf(read.error(), "the answer is neither a token alone nor a usable token file: {}",
                            read.error()));
}

PromptAnswer parsePromptAnswer(std::string_view answer, const Env& env) {
  const std::string_view prefix = build::kEnrolTokenPrefix;
  const std::string_view trimmed = TrimSpace(answer);
  if (trimmed.empty()) return {PromptAnswer::Kind::kEmpty, ""};
  if (const std::string_view bare = withoutQuotes(trimmed); bare.starts_with(prefix)) {
    return {PromptAnswer::Kind::kToken, std::string(bare)};
  }
  std::string path = cleanPath(trimmed, env);
  const bool holdsPrefix = trimmed.find(prefix) != std::string_view::npos || path.find(prefix) != std::string::npos;
  return {holdsPrefix ? PromptAnswer::Kind::kPathNotShown : PromptAnswer::Kind::kPath, std::move(path)};
}

}  // namespace halvorix::agent
