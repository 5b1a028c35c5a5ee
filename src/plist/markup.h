// Rewrites a property list's XML before it is parsed, so that a lenient reader keeps what a person
// reads in the file.
#pragma once

#include <string>
#include <string_view>

namespace halvorix::plist {

// Text before the first element is dropped (stray text there must not fail the whole list), all
// but its line breaks after the first markup.
// In character data, every "&" that does not start a predefined entity reference (&amp; &lt; &gt;
// &quot; &apos;) or a reference to a valid XML character is kept as a literal "&": "a & b" and
// "&bogus;" read as written. The predefined references are turned into CDATA sections holding
// their character, which the parser keeps even after it has recovered from an error elsewhere.
// A "]]>" in character data (which XML forbids there) keeps its text: its ">" becomes a CDATA
// section. Comments, CDATA sections, processing instructions and declarations are passed on
// unchanged; the end of a document type is found past quoted values and past the comments and
// processing instructions of its internal subset.
std::string prepareMarkup(std::string_view xml);

}  // namespace halvorix::plist
