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
// its own (畫 gives 画). Both are one Han code point, so a token built from them keeps the character's
// offsets.
struct FoldedCharacter {
  char32_t inContext = 0;
  char32_t alone = 0;
};

// The characters of a run (their code points) folded to Simplified, into `folded`, one for each; a radical
// or compatibility ideograph is read as the unified ideograph it stands for (unified_ideographs.h). Without
// OpenCC's dictionaries only that is folded. Safe from any thread.
void foldToSimplified(const std::vector<char32_t>& characters, std::vector<FoldedCharacter>& folded);

// The text with every Han character folded as a run of it is folded for the index (its characters in
// context). Safe from any thread.
std::string foldedChineseText(std::string_view text);

}  // namespace quorvel::db
