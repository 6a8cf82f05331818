#include "db/chinese_script.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <opencc/Config.hpp>
#include <opencc/Conversion.hpp>
#include <opencc/ConversionChain.hpp>
#include <opencc/Converter.hpp>
#include <opencc/DictEntry.hpp>
#include <opencc/DictGroup.hpp>
#include <opencc/Lexicon.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/utf8.h"
#include "db/unified_ideographs.h"

namespace quorvel::db {
namespace {

constexpr const char* kTraditionalToSimplified = "t2s.json";

// What OpenCC's Traditional-to-Simplified conversion does, learnt from its dictionaries once: each
// character's Simplified form, and the words of several characters that convert otherwise than their
// characters do. The converter reads a text as the longest word at each place from the left, else one
// character; so does foldToSimplified, with these tables, far faster than the converter itself. Tables
// cover the Basic Multilingual Plane directly (where nearly all Han characters are), a map the rest.
struct Folding {
  std::vector<char32_t> alone = std::vector<char32_t>(0x10000, 0);  // 0: the character itself
  std::unordered_map<char32_t, char32_t> aloneBeyond;
  std::vector<std::uint8_t> inWords = std::vector<std::uint8_t>(0x10000, 0);
  std::vector<std::uint8_t> longestFrom =
      std::vector<std::uint8_t>(0x10000, 0);                 // the longest word it starts
  std::unordered_map<std::u32string, std::u32string> words;  // of two characters or more
  std::size_t longestWord = 0;

  char32_t foldedAlone(char32_t c) const {
    if (c < alone.size()) return alone[c] != 0 ? alone[c] : c;
    const auto found = aloneBeyond.find(c);
    return found != aloneBeyond.end() ? found->second : c;
  }
  // Whether a word of several characters holds the character (above the Basic Plane: whether any might).
  bool inWord(char32_t c) const { return c < inWords.size() ? inWords[c] != 0 : longestWord > 0; }
  std::size_t longestStartingWith(char32_t c) const {
    return c < longestFrom.size() ? longestFrom[c] : longestWord;
  }
};

std::optional<std::u32string> codePoints(std::string_view text) {
  std::u32string found;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (!c.valid) return std::nullopt;
    found.push_back(c.codePoint);
  }
  return found;
}

bool allHan(const std::u32string& text) {
  return std::all_of(text.begin(), text.end(), isHanCharacter);
}

void learnDictionary(Folding& folding, const opencc::Converter& converter, const opencc::Dict& dictionary) {
  if (const auto* group = dynamic_cast<const opencc::DictGroup*>(&dictionary)) {
    for (const opencc::DictPtr& inner : group->GetDicts()) learnDictionary(folding, converter, *inner);
    return;
  }
  for (const auto& entry : *dictionary.GetLexicon()) {
    const std::string key = entry->Key();
    const auto from = codePoints(key);
    const auto to = codePoints(converter.Convert(key));
    // Only Han to Han, one character for each: a token keeps the offsets of the characters it stands for.
    if (!from || !to || from->empty() || from->size() != to->size() || !allHan(*from) || !allHan(*to))
      continue;
    if (from->size() == 1) {
      if ((*to)[0] == (*from)[0]) continue;
      if ((*from)[0] < folding.alone.size()) {
        folding.alone[(*from)[0]] = (*to)[0];
      } else {
        folding.aloneBeyond.emplace((*from)[0], (*to)[0]);
      }
      continue;
    }
    for (const char32_t c : *from) {
      if (c < folding.inWords.size()) folding.inWords[c] = 1;
    }
    folding.longestWord = std::max(folding.longestWord, from->size());
    if ((*from)[0] < folding.longestFrom.size()) {
      std::uint8_t& longest = folding.longestFrom[(*from)[0]];
      longest = static_cast<std::uint8_t>(std::clamp<std::size_t>(from->size(), longest, 255));
    }
    folding.words.emplace(*from, *to);
  }
}

// Without OpenCC's dictionaries nothing is folded, as the index was read before.
const Folding& folding() {
  static const Folding loaded = [] {
    Folding folding;
    try {
      opencc::Config config;
      const opencc::ConverterPtr converter = config.NewFromFile(kTraditionalToSimplified);
      for (const opencc::ConversionPtr& conversion : converter->GetConversionChain()->GetConversions())
        learnDictionary(folding, *converter, *conversion->GetDict());
    } catch (const std::exception&) {
      folding = Folding{};
    }
    return folding;
  }();
  return loaded;
}

}  // namespace

void foldToSimplified(const std::vector<char32_t>& original, std::vector<FoldedCharacter>& folded) {
  const Folding& fold = folding();
  thread_local std::vector<char32_t> characters;  // as unified ideographs
  characters.clear();
  for (const char32_t c : original) characters.push_back(unifiedIdeograph(c));
  folded.clear();
  folded.reserve(characters.size());
  for (const char32_t c : characters) {
    const char32_t alone = fold.foldedAlone(c);
    folded.push_back({alone, alone});
  }
  if (fold.longestWord == 0) return;
  // A word of the dictionaries is made of such characters only: the longest one starting at each place of
  // a stretch of them, else the character alone.
  std::u32string candidate;
  for (std::size_t at = 0; at < characters.size();) {
    const std::size_t longest = fold.longestStartingWith(characters[at]);
    std::size_t stretch = 0;
    while (at + stretch < characters.size() && stretch < longest && fold.inWord(characters[at + stretch]))
      ++stretch;
    std::size_t matched = 0;
    for (std::size_t length = stretch; length >= 2 && matched == 0; --length) {
      candidate.assign(characters.begin() + static_cast<std::ptrdiff_t>(at),
                       characters.begin() + static_cast<std::ptrdiff_t>(at + length));
      if (const auto word = fold.words.find(candidate); word != fold.words.end()) {
        for (std::size_t k = 0; k < length; ++k) folded[at + k].inContext = word->second[k];
        matched = length;
      }
    }
    at += std::max<std::size_t>(matched, 1);
  }
}

std::string foldedChineseText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::vector<char32_t> characters;
  std::vector<FoldedCharacter> folded;
  auto flush = [&] {
    foldToSimplified(characters, folded);
    for (const FoldedCharacter& c : folded) appendUtf8(out, c.inContext);
    characters.clear();
  };
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (c.valid && (isHanCharacter(c.codePoint) || standsForIdeograph(c.codePoint))) {
      characters.push_back(c.codePoint);
      continue;
    }
    flush();
    out.append(text.substr(c.offset, c.length));
  }
  flush();
  return out;
}

}  // namespace quorvel::db
