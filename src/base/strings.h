// Text helpers shared by parsers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvorix {

// Without leading and trailing white space (ASCII spaces, tabs and line breaks, and the Unicode
// white space such as U+00A0, U+2003 and U+3000).
std::string_view TrimSpace(std::string_view text);

// Lower-case letters for ASCII and the common European alphabets (Latin, Greek, Cyrillic); other
// characters and invalid bytes are kept as they are.
std::string ToLower(std::string_view text);

// The words of text split at runs of white space.
std::vector<std::string> Fields(std::string_view text);

bool Contains(std::string_view text, std::string_view part);

}  // namespace halvorix
