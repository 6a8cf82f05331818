/*
 * Reduces a written name to a form for display and to a key for comparison. nameKey builds on
 * tidyName, so quotes, outer brackets and closing punctuation never reach the key. It then walks
 * the text by code point and collects ASCII letters into words, which singular shortens one at a
 * time. No state is kept between calls.
 */
#include "app/intelligence/names.h"

#include <array>

#include "app/base/unicode_text.h"

namespace quorvel::intelligence {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Pairs of brackets and quotes that may wrap a whole name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kWrappers = {{
    {"\"", "\""},
    {"'", "'"},
    {"\xE2\x80\x9C", "\xE2\x80\x9D"},  // “ ”
    {"\xE2\x80\x98", "\xE2\x80\x99"},  // ‘ ’
    {"\xE3\x80\x8C", "\xE3\x80\x8D"},  // 「 」
    {"\xE3\x80\x8A", "\xE3\x80\x8B"},  // 《 》
    {"(", ")"},
    {"\xEF\xBC\x88", "\xEF\xBC\x89"},  // （ ）
}};

// Punctuation that ends a clause rather than a name.
constexpr std::array<std::string_view, 10> kTrailing = {
    ".", ",", ";", ":", "\xE3\x80\x82", "\xEF\xBC\x8C", "\xEF\xBC\x9B", "\xEF\xBC\x9A", "\xE3\x80\x81", "!"};

// The order of the tests matters: "usefulnesses" must meet "sses" and lose two letters before the
// plain "s" rule could take only one.
std::string singular(std::string word) {
  if (word.size() <= 3) return word;
  if (word.ends_with("ies")) return word.substr(0, word.size() - 3) + "y";
  if (word.ends_with("sses")) return word.substr(0, word.size() - 2);
  if (word.ends_with("ss") || word.ends_with("us") || word.ends_with("is")) return word;
  if (word.ends_with("s")) return word.substr(0, word.size() - 1);
  return word;
}

}  // namespace

std::string tidyName(std::string_view name) {
  std::string text(trimWhiteSpace(library::collapseWhiteSpace(name)));
  bool changed = true;
  // Removing one layer can uncover another, so the rounds go on until nothing changes: "Trust." in
  // quotes first loses the quotes, then the full stop.
  while (changed && !text.empty()) {
    changed = false;
    for (const std::string_view mark : kTrailing) {
      if (text.ends_with(mark)) {
        text.resize(text.size() - mark.size());
        text = std::string(trimWhiteSpace(text));
        changed = true;
      }
    }
    for (const auto& [open, close] : kWrappers) {
      if (text.size() >= open.size() + close.size() && text.starts_with(open) && text.ends_with(close)) {
        const std::string inner = text.substr(open.size(), text.size() - open.size() - close.size());
        // "(TAM) and (TPB)" is not one wrapped name.
        if (inner.find(close) != std::string::npos) continue;
        text = std::string(trimWhiteSpace(inner));
        changed = true;
      }
    }
  }
  return text;
}

// Words are joined without a gap, so "E-Learning" and "elearning" share a key.
std::string nameKey(std::string_view name) {
  const std::string text = library::lowerAscii(tidyName(name));
  std::string key;
  std::string word;
  const auto flush = [&] {
    key += singular(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = decodeUtf8At(text, i);
    const char32_t c = decoded.codePoint;
    const bool separator = isUnicodeWhiteSpace(c) || c == '-' || c == '_' || c == '/' || c == 0x2010 ||
                           c == 0x2011 || c == 0x2012 || c == 0x2013 || c == 0x2014 || c == 0x00B7;
    if (separator) {
      flush();
    } else if (c < 0x80 && isAsciiLetter(static_cast<char>(c))) {
      word.push_back(static_cast<char>(c));
    } else {
      // A digit or a non-ASCII character also ends the word before it: "Studies 2" gives "study2".
      flush();
      key.append(text, i, decoded.length);
    }
    i += decoded.length;
  }
  flush();
  return key;
}

}  // namespace quorvel::intelligence
