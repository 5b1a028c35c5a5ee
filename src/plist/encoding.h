// A property list's bytes in UTF-8 before anything looks at its markup. The rewriter and the
// parser work on ASCII-compatible bytes, so a list written in UTF-16 or UTF-32 is converted first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace halvorix::plist {

// The document in UTF-8. UTF-16 and UTF-32, big or little endian, are recognised by their
// byte-order mark or, without one, by the zero bytes around the first ASCII characters (an XML
// declaration such as <?xml version="1.0" encoding="UTF-16"?>); they are converted, the mark is
// dropped and the declaration's encoding becomes UTF-8. Anything else comes back unchanged.
// A unit that is no character (a lone surrogate, a value above U+10FFFF, a cut-off last unit)
// is an error: a wrong text is never made up.
Result<std::string> toUtf8(std::string_view document);

// Line ends as XML reads them, everywhere (CDATA sections included): CR LF and a lone CR each
// become LF. A CR written as &#13; is not touched.
void normalizeLineEnds(std::string& text);

}  // namespace halvorix::plist
