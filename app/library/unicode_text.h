// Text measured the way the interface measures it: lengths and positions in UTF-16 code units, and the
// Unicode White_Space set for trimming and splitting. Every conversion between UTF-8 (what the database
// and the core hold) and UTF-16 positions (what the reader and the limits count) happens here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::library {

// Number of UTF-16 code units the UTF-8 text occupies: one per code point in the Basic Multilingual Plane,
// two for every code point above U+FFFF. A malformed byte counts as one unit (it reads as U+FFFD).
std::size_t utf16Length(std::string_view utf8);

// Position, in UTF-16 code units, of the first occurrence of `needle` in `haystack`; nullopt when absent.
// An empty needle is found at 0, as a plain substring search would.
std::optional<std::size_t> utf16IndexOf(std::string_view haystack, std::string_view needle);

// True for the code points with the Unicode White_Space property.
bool isUnicodeWhiteSpace(char32_t codePoint);

// The text without White_Space code points at either end; inner white space stays as it is.
std::string_view trimWhiteSpace(std::string_view utf8);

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
