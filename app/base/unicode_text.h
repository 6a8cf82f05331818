// Text measured the way the interface measures it: positions in UTF-16 code units, the Unicode White_Space
// set for collapsing and splitting, and the characters that count as a page's content. The decoding under
// them, lengths in UTF-16 units and trimming are common/utf8.h's, included here for every user of this
// header; a malformed sequence is one U+FFFD per maximal subpart there, as in the interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace quorvel::library {

// Position, in UTF-16 code units, of the first occurrence of `needle` in `haystack`; nullopt when absent.
// An empty needle is found at 0, as a plain substring search would.
std::optional<std::size_t> utf16IndexOf(std::string_view haystack, std::string_view needle);

// The text with every run of White_Space code points replaced by one space.
std::string collapseWhiteSpace(std::string_view utf8);

// The text with the ASCII capitals A to Z made small; every other byte stays as it is.
std::string lowerAscii(std::string_view text);

// Pieces of the text between runs of White_Space code points; never yields an empty piece.
std::vector<std::string_view> splitOnWhiteSpace(std::string_view utf8);

// True for a code point that carries a page's content: ASCII letters and digits, and every code point
// above ASCII except white space, control and format characters, the common punctuation and symbol
// blocks, private-use code points and U+FFFD (what a renderer yields for a glyph it cannot map).
bool isContentCharacter(char32_t codePoint);

// The number of content characters in the text.
std::size_t countContentCharacters(std::string_view utf8);

// True when `replacement` lacks some content character that `current` has (each occurrence counts, so
// "aab" loses against "aaab"). Text order and everything that is not content are ignored.
bool losesContentCharacters(std::string_view current, std::string_view replacement);

}  // namespace quorvel::library
