// Text positions in page text count UTF-16 code units, the unit the reader measures selections in, while
// this program holds text as UTF-8. These helpers translate between the two without building UTF-16 copies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::research {

// The number of UTF-16 code units of a UTF-8 text (characters beyond U+FFFF count two). Invalid bytes count
// one unit each, as a replacement character would.
std::size_t utf16Length(std::string_view utf8);

// The byte position in `utf8` where UTF-16 position `units` begins, or nothing when that position lies past
// the end of the text or inside a surrogate pair (between the two halves of one character).
std::optional<std::size_t> utf8OffsetOfUtf16(std::string_view utf8, std::size_t units);

// The longest prefix of `utf8` holding at most `units` UTF-16 code units; never splits a character, so a
// character beyond U+FFFF that would straddle the limit is left out whole.
std::string_view utf16Prefix(std::string_view utf8, std::size_t units);

// The text without white space at both ends, white space being what the interface's own trim removes:
// ASCII blanks and line breaks, no-break spaces, the Unicode space separators, U+2028, U+2029 and U+FEFF.
std::string_view trimWhitespace(std::string_view utf8);

}  // namespace quorvel::research
