// Text measures the metadata room's readers share: letters and CJK, tidy white space, the cap on text a
// pattern runs over, TeX's spacing accents made letters, and lines joined into one paragraph.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::library::metadata_detail {

// std::regex matches recursively, so a hostile file's endless line could exhaust the stack: every text a
// pattern runs over is cut to a length no real heading, name line or identifier reaches.
inline constexpr std::size_t kPatternTextLimit = 2000;

// The first kPatternTextLimit bytes of the text.
std::string capped(std::string_view text);

// TeX documents set many accents as a separate spacing glyph before the letter ("Saˇso ˇZivanovi´c"); each
// pair is made the one letter it shows ("Sašo Živanović").
std::string composeSpacingAccents(std::string_view text);

bool isCjk(char32_t c);
bool isLetter(char32_t c);
// Letters other than digits.
std::size_t countLetters(std::string_view text);
bool hasCjk(std::string_view text);

// White space collapsed to single spaces, ends trimmed.
std::string tidy(std::string_view text);

// The text begins with the word (ASCII, any case) and no letter follows it.
bool startsWithWord(std::string_view text, std::string_view word);
// Any needle (lower-case ASCII) occurs in the text, compared without ASCII case.
bool containsAny(std::string_view text, std::initializer_list<const char*> needles);

// A letter or digit of a mathematical style (𝑎, 𝐁, 𝟑) as its plain letter; other characters unchanged.
char32_t plainMathLetter(char32_t c);
std::string plainMathLetters(std::string_view text);

// The text reduced to what a reader compares: letters and digits only, in lower case, spacing accents
// composed and mathematical letters made plain ("A SAMPLE PAPER: A TEMPLATE∗" -> "asamplepaperatemplate").
std::string foldForMatch(std::string_view text);

// Most letters are capitals (a title set in capitals or small capitals).
bool mostlyCapitals(std::string_view text);

// A name with the words printed in capitals written as a name ("BEN TROVATO" -> "Ben Trovato").
std::string nameCase(std::string_view name);

// Joins lines of one paragraph: a hyphen at a line end that splits a word is dropped, CJK text joins
// without a space, anything else with one.
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace quorvel::library::metadata_detail
