// Simplified and Traditional Chinese read as one script, for the full-text index: every Han character is
// folded to its Simplified form (OpenCC's Traditional-to-Simplified phrase and character dictionaries), so
// 學術 and 学术 are the same tokens in pages and in queries. Characters outside Han pass unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::db {

// One character of a run, folded two ways. `inContext` is the character as its run converts as a whole
// (the phrase dictionary may choose differently inside a word: 計畫 gives 计划), `alone` as it converts on
// its own (畫 gives 画). Both are one code point, so a token built from them keeps the character's offsets.
struct FoldedCharacter {
  std::string inContext;
  std::string alone;
};

// The run's characters (UTF-8 code points, `characters` of them, each starting at the byte offsets given
// relative to the run) folded to Simplified. When the whole run's conversion does not keep one character
// per character, each character is taken alone. Without OpenCC's dictionaries every character stays as it
// is. Safe from any thread.
std::vector<FoldedCharacter> foldToSimplified(std::string_view run, const std::vector<std::size_t>& starts);

// The text with every Han character folded as a run of it is folded for the index (its characters in
// context). Safe from any thread.
std::string foldedChineseText(std::string_view text);

}  // namespace quorvel::db
