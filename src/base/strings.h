// Text helpers shared by parsers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorix {

// Without leading and trailing white space (ASCII spaces, tabs and line breaks, NEL, and every
// Unicode space or line or paragraph separator, such as U+00A0, U+2003 and U+3000).
std::string_view TrimSpace(std::string_view text);

// Every letter in its Unicode lower-case form (simple one-to-one mapping, any script); other
// characters and invalid bytes are kept as they are.
std::string ToLower(std::string_view text);

// The words of text split at runs of white space.
std::vector<std::string> Fields(std::string_view text);

bool Contains(std::string_view text, std::string_view part);

}  // namespace halvorix
