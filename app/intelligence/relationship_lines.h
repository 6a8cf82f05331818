// Relationships between variables in a card's hypothesis and finding lines ("H1: Trust positively affects
// adoption", "X moderates the effect of Y on Z", "信任正向影响采纳意愿"), with their codes, direction and
// significance. Internal to the intelligence room; card_lines reads the fields with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/intelligence/card_lines.h"

namespace quorvel::intelligence::relationship_lines {

// Takes the code a line opens with ("H1: ...", "(H2a) ...", "假设1：...") off the line; empty without one.
std::string takeHypothesisCode(std::string& line);
// Every hypothesis code named anywhere in the folded text.
std::vector<std::string> codesIn(std::string_view folded);
// The effect itself is denied, not only its test.
bool deniesEffect(std::string_view folded);
bool saysNonSignificant(std::string_view folded);
// Result words that report a supported or significant effect.
bool saysSignificant(std::string_view folded);
// "significant", "non_significant" or "not_reported", from the line's result words.
std::string significanceOf(std::string_view folded);
// The direction the words of the line state; `hint` is the verb's own ("increases" is positive).
std::string directionOf(std::string_view folded, std::string_view hint);
// The relationships an English or a Chinese line states.
std::vector<RelationshipMention> readEnglish(std::string_view line);
std::vector<RelationshipMention> readChinese(std::string_view line);

}  // namespace quorvel::intelligence::relationship_lines
