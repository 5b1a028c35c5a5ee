// Finding an enrolment token: in a token file, at the terminal prompt, or as given.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "agent/env.h"
#include "base/error.h"

namespace halvorix::agent {

// The largest token file that is read.
inline constexpr std::size_t kMaxTokenFile = 4096;
// The longest answer the prompt reads: longer than any path a terminal hands over.
inline constexpr std::size_t kMaxPromptAnswer = 8192;

// The token in a token file's content: the first line that, trimmed, begins with the
// enrolment-token prefix, holds no blank, tab or other control character, and is at most 100
// bytes long. A leading byte-order mark is skipped.
std::optional<std::string> tokenIn(std::string_view content);

// The token in the file at path. The file is opened once (without waiting on a FIFO) and every
// check is made on the open file: a regular file of at most 4,096 bytes holding a token. Errors
// name the path, never the token.
Result<std::string> readTokenFile(const std::string& path);

// The same, with the file called shown in every message instead of by its path.
Result<std::string> readTokenFileShownAs(const std::string& path, const std::string& shown);

// The same, also requiring that the file belongs to owner or to root.
Result<std::string> readTokenFileOwnedBy(const std::string& path, uid_t owner);

// Refuses a token holding a line break, NUL or another control character, without naming it.
Result<void> checkTokenCharacters(std::string_view token);

// Undoes what a terminal adds to a dragged file (quotes or backslashes) and expands "~".
std::string cleanPath(std::string_view typed, const Env& env);

// The home folder of the person who ran the command: under sudo the invoking user's, else HOME.
std::string invokingHome(const Env& env);

// The user id of the person who ran the command: under sudo the invoking user's.
uid_t invokingUid(const Env& env);

// What one answer at the token prompt is.
struct PromptAnswer {
  enum class Kind {
    kEmpty,  // nothing but white space: Enter
    kToken,  // the token itself, pasted bare or in quotes; text is the token
    kPath,   // a file's path (quotes, backslashes and "~" undone); text is the path
    // A path that holds the enrolment-token prefix, most likely a token pasted with other text
    // around it: text is the path, which no message may repeat.
    kPathNotShown,
  };
  Kind kind = Kind::kEmpty;
  std::string text;
};
PromptAnswer parsePromptAnswer(std::string_view answer, const Env& env);

// Asks for the token file on prompt and reads one line of env.in: a path (dragged or typed),
// Enter for an offered token.txt, or the token itself.
Result<std::string> askForToken(std::ostream& prompt, const Env& env);

}  // namespace halvorix::agent
