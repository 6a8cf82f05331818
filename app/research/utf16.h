// Text positions in page text count UTF-16 code units, the unit the reader measures selections in, while
// this program holds text as UTF-8. The translations between the two (utf16Length, utf8OffsetOfUtf16,
// utf16Prefix) are common/utf8.h's, included here for every user; what stays is the interface's own trim.
#pragma once

#include <string_view>

#include "common/utf8.h"

namespace quorvel::research {

// The text without white space at both ends, white space being what the interface's own trim removes:
// ASCII blanks and line breaks, no-break spaces, the Unicode space separators, U+2028, U+2029 and U+FEFF.
std::string_view trimWhitespace(std::string_view utf8);

}  // namespace quorvel::research
