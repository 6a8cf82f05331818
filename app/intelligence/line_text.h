// The text helpers the card-line readers share: trimming, folding-aware searches, word and name sizes,
// splitting at separators and taking a leading label. Internal to the intelligence room.
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/unicode_text.h"
#include "app/intelligence/names.h"

namespace quorvel::intelligence::line_text {

using std::string;
using std::string_view;

constexpr string_view kAiInferenceMarker =
    "\xE3\x80\x94"
    "AI inference"
    "\xE3\x80\x95";  // 〔AI inference〕

inline bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
inline bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

inline string trimmed(string_view text) {
  return string(trimWhiteSpace(text));
}

inline bool contains(string_view text, string_view needle) {
  return text.find(needle) != string_view::npos;
}

template <std::size_t N>
inline bool containsAny(string_view text, const std::array<string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](string_view n) { return contains(text, n); });
}

// Position of `token` in `folded` where it stands as whole words (no ASCII letter or digit right before or
// after); npos when absent.
inline std::size_t findToken(string_view folded, string_view token, std::size_t from = 0) {
  for (std::size_t at = folded.find(token, from); at != string_view::npos; at = folded.find(token, at + 1)) {
    const bool startOk = at == 0 || !isAlnum(folded[at - 1]) || !isAlnum(token.front());
    const std::size_t end = at + token.size();
    const bool endOk = end >= folded.size() || !isAlnum(folded[end]) || !isAlnum(token.back());
    if (startOk && endOk) return at;
  }
  return string_view::npos;
}

inline bool hasToken(string_view folded, string_view token) {
  return findToken(folded, token) != string_view::npos;
}

template <std::size_t N>
inline bool hasAnyToken(string_view folded, const std::array<string_view, N>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](string_view t) { return hasToken(folded, t); });
}

inline std::size_t countWords(string_view text) {
  return library::splitOnWhiteSpace(text).size();
}

inline bool hasHan(string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decodeUtf8At(text, i);
    if (isHanCharacter(c.codePoint)) return true;
    i += c.length;
  }
  return false;
}

inline std::size_t codePoints(string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += decodeUtf8At(text, i).length;
  return n;
}

inline bool hasLetter(string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decodeUtf8At(text, i);
    if ((c.codePoint < 0x80 && isAlnum(static_cast<char>(c.codePoint)) &&
         !isDigit(static_cast<char>(c.codePoint))) ||
        isHanCharacter(c.codePoint) || (c.codePoint >= 0xC0 && c.codePoint < 0x2000)) {
      return true;
    }
    i += c.length;
  }
  return false;
}

// A name short enough to be one: at most `maxWords` words, or 20 characters of Chinese.
inline bool isNameSized(string_view name, std::size_t maxWords = 8) {
  if (!hasLetter(name)) return false;
  if (hasHan(name)) return codePoints(name) <= 20;
  return countWords(name) <= maxWords && name.size() <= 120;
}

// Cuts `text` into pieces at any of the separators; pieces are trimmed and empty ones dropped.
template <std::size_t N>
inline std::vector<string> splitAt(string_view text, const std::array<string_view, N>& separators) {
  std::vector<string> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t matched = 0;
    for (string_view sep : separators) {
      if (text.substr(i).starts_with(sep)) {
        matched = sep.size();
        break;
      }
    }
    if (matched == 0) {
      ++i;
      continue;
    }
    if (string piece = trimmed(text.substr(start, i - start)); !piece.empty()) pieces.push_back(piece);
    i += matched;
    start = i;
  }
  if (string piece = trimmed(text.substr(start)); !piece.empty()) pieces.push_back(piece);
  return pieces;
}

constexpr std::array<string_view, 6> kListSeparators = {";", "\xEF\xBC\x9B", "\xE3\x80\x81",
                                                        ",", "\xEF\xBC\x8C", "|"};  // ; ； 、 , ，
constexpr std::array<string_view, 2> kClauseSeparators = {";", "\xEF\xBC\x9B"};

// Removes a leading "Label:" (or "Label：") whose label is one of `labels` (compared folded); returns the
// label found, or empty.
template <std::size_t N>
inline string takeLabel(string& text, const std::array<string_view, N>& labels) {
  const string folded = library::lowerAscii(text);
  for (string_view label : labels) {
    if (!folded.starts_with(label)) continue;
    string_view rest = string_view(text).substr(label.size());
    rest = trimWhiteSpace(rest);
    for (string_view colon :
         {string_view(":"), string_view("\xEF\xBC\x9A"), string_view("-"), string_view("\xE2\x80\x94")}) {
      if (rest.starts_with(colon)) {
        text = trimmed(rest.substr(colon.size()));
        return string(label);
      }
    }
  }
  return {};
}

}  // namespace quorvel::intelligence::line_text
