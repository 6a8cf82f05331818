// The reading works on the line as written and on an ASCII-folded copy of the same length, so a position
// found in the folded copy cuts the original at the same byte. Chinese phrases are searched as written.
#include "app/intelligence/card_lines.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "app/base/unicode_text.h"
#include "app/intelligence/names.h"

namespace quorvel::intelligence {
namespace {

using std::string;
using std::string_view;

constexpr string_view kAiInferenceMarker =
    "\xE3\x80\x94"
    "AI inference"
    "\xE3\x80\x95";  // 〔AI inference〕

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

string trimmed(string_view text) {
  return string(trimWhiteSpace(text));
}

bool contains(string_view text, string_view needle) {
  return text.find(needle) != string_view::npos;
}

template <std::size_t N>
bool containsAny(string_view text, const std::array<string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(), [&](string_view n) { return contains(text, n); });
}

// Position of `token` in `folded` where it stands as whole words (no ASCII letter or digit right before or
// after); npos when absent.
std::size_t findToken(string_view folded, string_view token, std::size_t from = 0) {
  for (std::size_t at = folded.find(token, from); at != string_view::npos; at = folded.find(token, at + 1)) {
    const bool startOk = at == 0 || !isAlnum(folded[at - 1]) || !isAlnum(token.front());
    const std::size_t end = at + token.size();
    const bool endOk = end >= folded.size() || !isAlnum(folded[end]) || !isAlnum(token.back());
    if (startOk && endOk) return at;
  }
  return string_view::npos;
}

bool hasToken(string_view folded, string_view token) {
  return findToken(folded, token) != string_view::npos;
}

template <std::size_t N>
bool hasAnyToken(string_view folded, const std::array<string_view, N>& tokens) {
  return std::any_of(tokens.begin(), tokens.end(), [&](string_view t) { return hasToken(folded, t); });
}

std::size_t countWords(string_view text) {
  return library::splitOnWhiteSpace(text).size();
}

bool hasHan(string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = decodeUtf8At(text, i);
    if (isHanCharacter(c.codePoint)) return true;
    i += c.length;
  }
  return false;
}

std::size_t codePoints(string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) i += decodeUtf8At(text, i).length;
  return n;
}

bool hasLetter(string_view text) {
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
bool isNameSized(string_view name, std::size_t maxWords = 8) {
  if (!hasLetter(name)) return false;
  if (hasHan(name)) return codePoints(name) <= 20;
  return countWords(name) <= maxWords && name.size() <= 120;
}

// Cuts `text` into pieces at any of the separators; pieces are trimmed and empty ones dropped.
template <std::size_t N>
std::vector<string> splitAt(string_view text, const std::array<string_view, N>& separators) {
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
string takeLabel(string& text, const std::array<string_view, N>& labels) {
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

// ---- hypothesis codes --------------------------------------------------------------------------------

// Reads "H1", "H2a", "Hypothesis 3", "假设4" at `at` of `folded`; returns the code and where it ends.
std::optional<std::pair<string, std::size_t>> codeAt(string_view folded, std::size_t at) {
  std::size_t i = at;
  if (folded.substr(i).starts_with("hypothesis")) {
    i += 10;
  } else if (folded.substr(i).starts_with("\xE5\x81\x87\xE8\xAE\xBE")) {  // 假设
    i += 6;
  } else if (i < folded.size() && folded[i] == 'h') {
    ++i;
  } else {
    return std::nullopt;
  }
  if (at > 0 && folded[at] == 'h' && isAlnum(folded[at - 1])) return std::nullopt;
  while (i < folded.size() && folded[i] == ' ') ++i;
  const std::size_t digits = i;
  while (i < folded.size() && isDigit(folded[i])) ++i;
  if (i == digits || i - digits > 3) return std::nullopt;
  string code = "H" + string(folded.substr(digits, i - digits));
  if (i < folded.size() && folded[i] >= 'a' && folded[i] <= 'f' &&
      (i + 1 >= folded.size() || !isAlnum(folded[i + 1]))) {
    code.push_back(folded[i]);
    ++i;
  }
  if (i < folded.size() && isAlnum(folded[i])) return std::nullopt;
  return std::make_pair(code, i);
}

// Takes the code a line opens with ("H1: ...", "(H2a) ...", "假设1：...") off the line.
string takeHypothesisCode(string& line) {
  const string folded = library::lowerAscii(line);
  std::size_t start = 0;
  if (folded.starts_with("(") || folded.starts_with("[")) start = 1;
  const auto code = codeAt(folded, start);
  if (!code) return {};
  string_view rest = string_view(line).substr(code->second);
  for (string_view mark : {string_view(")"), string_view("]")}) {
    if (rest.starts_with(mark)) rest.remove_prefix(mark.size());
  }
  rest = trimWhiteSpace(rest);
  bool separated = false;
  for (string_view sep : {string_view(":"), string_view("\xEF\xBC\x9A"), string_view("."), string_view(")"),
                          string_view("\xE3\x80\x81"), string_view("-"), string_view("\xE2\x80\x93"),
                          string_view("\xE2\x80\x94")}) {
    if (rest.starts_with(sep)) {
      rest.remove_prefix(sep.size());
      separated = true;
      break;
    }
  }
  // "H1 positively affects" is too loose to trust; a code needs its colon, full stop or bracket.
  if (!separated && start == 0) return {};
  line = trimmed(rest);
  return code->first;
}

// Every hypothesis code named anywhere in the text.
std::vector<string> codesIn(string_view folded) {
  std::vector<string> codes;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded[i] != 'h' && folded[i] != '\xE5') continue;
    if (auto code = codeAt(folded, i)) {
      if (std::find(codes.begin(), codes.end(), code->first) == codes.end()) codes.push_back(code->first);
      i = code->second - 1;
    }
  }
  return codes;
}

// ---- significance and direction ---------------------------------------------------------------------

constexpr std::array<string_view, 16> kNonSignificantEnglish = {"not supported",
                                                                "was rejected",
                                                                "were rejected",
                                                                "not significant",
                                                                "non-significant",
                                                                "nonsignificant",
                                                                "insignificant",
                                                                "n.s.",
                                                                "no significant",
                                                                "not significantly",
                                                                "did not find support",
                                                                "no support",
                                                                "p > 0.05",
                                                                "p > .05",
                                                                "p>0.05",
                                                                "p>.05"};
constexpr std::array<string_view, 12> kNonSignificantChinese = {
    "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x98\xBE\xE8\x91\x97",              // 没有显著
    "\xE6\x97\xA0\xE6\x98\xBE\xE8\x91\x97",                          // 无显著
    "\xE4\xB8\x8D\xE6\x98\xBE\xE8\x91\x97",                          // 不显著
    "\xE6\x9C\xAA\xE6\x98\xBE\xE8\x91\x97",                          // 未显著
    "\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\xE6\x98\xBE\xE8\x91\x97",  // 不存在显著
    "\xE6\xB2\xA1\xE6\x9C\x89\xE5\xBD\xB1\xE5\x93\x8D",              // 没有影响
    "\xE6\x97\xA0\xE5\xBD\xB1\xE5\x93\x8D",                          // 无影响
    "\xE6\x9C\xAA\xE5\xBE\x97\xE5\x88\xB0\xE6\x94\xAF\xE6\x8C\x81",  // 未得到支持
    "\xE4\xB8\x8D\xE6\x88\x90\xE7\xAB\x8B",                          // 不成立
    "\xE6\x9C\xAA\xE8\x8E\xB7\xE6\x94\xAF\xE6\x8C\x81",              // 未获支持
    "\xE6\x9C\xAA\xE8\xA2\xAB\xE6\x94\xAF\xE6\x8C\x81",              // 未被支持
    "\xE4\xB8\x8D\xE6\x94\xAF\xE6\x8C\x81"};                         // 不支持
// The effect itself is denied, not only its test: the direction is then "none".
constexpr std::array<string_view, 16> kNoEffectEnglish = {"no significant effect",
                                                          "no significant impact",
                                                          "no significant influence",
                                                          "no significant relationship",
                                                          "no significant association",
                                                          "no effect",
                                                          "no impact",
                                                          "no influence",
                                                          "no relationship",
                                                          "does not affect",
                                                          "did not affect",
                                                          "do not affect",
                                                          "does not influence",
                                                          "did not influence",
                                                          "does not significantly",
                                                          "did not significantly"};
constexpr std::array<string_view, 7> kNoEffectChinese = {
    "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x98\xBE\xE8\x91\x97",               // 没有显著
    "\xE6\x97\xA0\xE6\x98\xBE\xE8\x91\x97",                           // 无显著
    "\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\xE6\x98\xBE\xE8\x91\x97",   // 不存在显著
    "\xE6\xB2\xA1\xE6\x9C\x89\xE5\xBD\xB1\xE5\x93\x8D",               // 没有影响
    "\xE6\x97\xA0\xE5\xBD\xB1\xE5\x93\x8D",                           // 无影响
    "\xE4\xB8\x8D\xE6\x98\xBE\xE8\x91\x97\xE5\xBD\xB1\xE5\x93\x8D",   // 不显著影响
    "\xE6\x9C\xAA\xE6\x98\xBE\xE8\x91\x97\xE5\xBD\xB1\xE5\x93\x8D"};  // 未显著影响
constexpr std::array<string_view, 5> kSignificantEnglish = {"supported", "significant", "p < ", "p<",
                                                            "confirmed"};
constexpr std::array<string_view, 4> kSignificantChinese = {
    "\xE5\xBE\x97\xE5\x88\xB0\xE6\x94\xAF\xE6\x8C\x81",  // 得到支持
    "\xE6\x88\x90\xE7\xAB\x8B",                          // 成立
    "\xE8\x8E\xB7\xE5\xBE\x97\xE6\x94\xAF\xE6\x8C\x81",  // 获得支持
    "\xE6\x98\xBE\xE8\x91\x97"};                         // 显著

bool deniesEffect(string_view folded) {
  return containsAny(folded, kNoEffectEnglish) || containsAny(folded, kNoEffectChinese);
}

bool saysNonSignificant(string_view folded) {
  return containsAny(folded, kNonSignificantEnglish) || containsAny(folded, kNonSignificantChinese) ||
         deniesEffect(folded);
}

// "significant", "non_significant" or "not_reported", from what the line says of its test.
string significanceOf(string_view folded) {
  if (saysNonSignificant(folded)) return "non_significant";
  if (containsAny(folded, kSignificantEnglish) || containsAny(folded, kSignificantChinese))
    return "significant";
  return "not_reported";
}

constexpr std::array<string_view, 3> kPositiveEnglish = {"positively", "positive", "positive effect"};
constexpr std::array<string_view, 4> kNegativeEnglish = {"negatively", "negative", "inversely", "adversely"};
constexpr std::array<string_view, 4> kPositiveChinese = {"\xE6\xAD\xA3\xE5\x90\x91",              // 正向
                                                         "\xE7\xA7\xAF\xE6\x9E\x81",              // 积极
                                                         "\xE6\xAD\xA3\xE7\x9B\xB8\xE5\x85\xB3",  // 正相关
                                                         "\xE6\xAD\xA3\xE9\x9D\xA2"};             // 正面
constexpr std::array<string_view, 4> kNegativeChinese = {"\xE8\xB4\x9F\xE5\x90\x91",              // 负向
                                                         "\xE6\xB6\x88\xE6\x9E\x81",              // 消极
                                                         "\xE8\xB4\x9F\xE7\x9B\xB8\xE5\x85\xB3",  // 负相关
                                                         "\xE8\xB4\x9F\xE9\x9D\xA2"};             // 负面

// The direction the words of the line state; `hint` is the verb's own ("increases" is positive).
string directionOf(string_view folded, string_view hint) {
  if (deniesEffect(folded)) return "none";
  const bool positive = hasAnyToken(folded, kPositiveEnglish) || containsAny(folded, kPositiveChinese);
  const bool negative = hasAnyToken(folded, kNegativeEnglish) || containsAny(folded, kNegativeChinese);
  if (positive && negative) return "mixed";
  if (positive) return "positive";
  if (negative) return "negative";
  return hint.empty() ? "unknown" : string(hint);
}

// ---- English relationships ---------------------------------------------------------------------------

// Words that open a sentence before its subject, or qualify a subject without naming it.
constexpr std::array<string_view, 16> kLeadingWords = {
    "the",  "a",    "an",      "higher", "greater",      "more",      "increased", "stronger",
    "both", "that", "whether", "users'", "individuals'", "levels of", "level of",  "degree of"};
// Auxiliaries and adverbs between a subject and its verb.
constexpr std::array<string_view, 24> kTrailingWords = {
    "will", "would", "may",        "might",      "can",           "could",    "should",   "does",
    "do",   "did",   "not",        "is",         "are",           "was",      "were",     "has",
    "have", "had",   "positively", "negatively", "significantly", "strongly", "directly", "indirectly"};
// Where the object of a relationship ends.
constexpr std::array<string_view, 22> kObjectEnds = {" (",
                                                     "(",
                                                     ",",
                                                     ";",
                                                     ". ",
                                                     " among ",
                                                     " for ",
                                                     " when ",
                                                     " because ",
                                                     " such that ",
                                                     " which ",
                                                     " in the context of ",
                                                     " over time",
                                                     " but ",
                                                     " whereas ",
                                                     " while ",
                                                     " and thus ",
                                                     " thereby ",
                                                     " - ",
                                                     " \xE2\x80\x94",
                                                     " \xE2\x80\x93",
                                                     ":"};

string stripWordsAtStart(string text) {
  bool changed = true;
  while (changed) {
    changed = false;
    const string folded = library::lowerAscii(text);
    for (string_view word : kLeadingWords) {
      if (folded.size() > word.size() && folded.starts_with(word) && folded[word.size()] == ' ') {
        text = trimmed(string_view(text).substr(word.size()));
        changed = true;
        break;
      }
    }
  }
  return text;
}

string stripWordsAtEnd(string text) {
  bool changed = true;
  while (changed) {
    changed = false;
    const string folded = library::lowerAscii(text);
    for (string_view word : kTrailingWords) {
      if (folded.size() > word.size() && folded.ends_with(word) &&
          folded[folded.size() - word.size() - 1] == ' ') {
        text = trimmed(string_view(text).substr(0, text.size() - word.size()));
        changed = true;
        break;
      }
    }
  }
  return text;
}

// The subject of a relationship: what stands before the verb, after any "We expect that".
string subjectPhrase(string_view before) {
  string text = trimmed(before);
  const string folded = library::lowerAscii(text);
  if (const auto that = folded.rfind(" that "); that != string::npos)
    text = trimmed(string_view(text).substr(that + 6));
  // "Contrary to H2, risk increased ...": the subject is the last clause.
  for (string_view comma : {string_view(", "), string_view("; ")}) {
    if (const auto at = text.rfind(comma); at != string::npos)
      text = trimmed(string_view(text).substr(at + comma.size()));
  }
  return tidyName(stripWordsAtStart(stripWordsAtEnd(text)));
}

// The object of a relationship: what follows the verb, up to the first clause boundary.
string objectPhrase(string_view after) {
  string text = trimmed(after);
  const string folded = library::lowerAscii(text);
  std::size_t end = text.size();
  for (string_view stop : kObjectEnds) {
    const auto at = folded.find(stop);
    if (at != string::npos && at > 0) end = std::min(end, at);
  }
  text = trimmed(string_view(text).substr(0, end));
  if (text.ends_with(".")) text.pop_back();
  text = stripWordsAtEnd(text);
  return tidyName(stripWordsAtStart(text));
}

bool plausibleEnds(const string& from, const string& to) {
  return isNameSized(from) && isNameSized(to) && nameKey(from) != nameKey(to);
}

// "the relationship between Y and Z" / "the effect of Y on Z" -> {Y, Z}; empty when the phrase is neither.
std::optional<std::pair<string, string>> pathBetween(string_view phrase) {
  string text = trimmed(phrase);
  string folded = library::lowerAscii(text);
  for (string_view noun : {string_view("the "), string_view("a ")}) {
    if (folded.starts_with(noun)) {
      text = trimmed(string_view(text).substr(noun.size()));
      folded = library::lowerAscii(text);
    }
  }
  for (string_view adjective : {string_view("positive "), string_view("negative "), string_view("direct "),
                                string_view("significant ")}) {
    if (folded.starts_with(adjective)) {
      text = trimmed(string_view(text).substr(adjective.size()));
      folded = library::lowerAscii(text);
    }
  }
  static constexpr std::array<string_view, 9> kNouns = {"relationships", "relationship", "relation",
                                                        "link",          "association",  "effects",
                                                        "effect",        "impact",       "influence"};
  for (string_view noun : kNouns) {
    if (!folded.starts_with(noun)) continue;
    string_view rest = trimWhiteSpace(string_view(text).substr(noun.size()));
    const string restFolded = library::lowerAscii(rest);
    const bool between = restFolded.starts_with("between ");
    const bool of = restFolded.starts_with("of ");
    if (!between && !of) return std::nullopt;
    const std::size_t skip = between ? 8 : 3;
    const string_view inner = rest.substr(skip);
    const string innerFolded = restFolded.substr(skip);
    const auto split = innerFolded.find(between ? " and " : " on ");
    if (split == string::npos) return std::nullopt;
    return std::make_pair(objectPhrase(inner.substr(0, split)),
                          objectPhrase(inner.substr(split + (between ? 5 : 4))));
  }
  return std::nullopt;
}

struct Verb {
  string_view text;
  string_view direction;  // what the verb says by itself
  string_view type;
};

// Longer phrases first where one contains another.
constexpr std::array<Verb, 50> kVerbs = {{
    {"leads to", "positive", "direct"},
    {"lead to", "positive", "direct"},
    {"contributes to", "positive", "direct"},
    {"contribute to", "positive", "direct"},
    {"related to", "", "association"},
    {"associated with", "", "association"},
    {"correlated with", "", "association"},
    {"linked to", "", "association"},
    {"correlates with", "", "association"},
    {"relates to", "", "association"},
    {"affects", "", "direct"},
    {"affect", "", "direct"},
    {"affected", "", "direct"},
    {"influences", "", "direct"},
    {"influence", "", "direct"},
    {"influenced", "", "direct"},
    {"impacts", "", "direct"},
    {"impact", "", "direct"},
    {"impacted", "", "direct"},
    {"predicts", "", "direct"},
    {"predict", "", "direct"},
    {"predicted", "", "direct"},
    {"determines", "", "direct"},
    {"shapes", "", "direct"},
    {"increases", "positive", "direct"},
    {"increase", "positive", "direct"},
    {"increased", "positive", "direct"},
    {"enhances", "positive", "direct"},
    {"enhance", "positive", "direct"},
    {"improves", "positive", "direct"},
    {"improve", "positive", "direct"},
    {"promotes", "positive", "direct"},
    {"promote", "positive", "direct"},
    {"fosters", "positive", "direct"},
    {"facilitates", "positive", "direct"},
    {"drives", "positive", "direct"},
    {"boosts", "positive", "direct"},
    {"strengthens", "positive", "direct"},
    {"decreases", "negative", "direct"},
    {"decrease", "negative", "direct"},
    {"decreased", "negative", "direct"},
    {"reduces", "negative", "direct"},
    {"reduce", "negative", "direct"},
    {"reduced", "negative", "direct"},
    {"hinders", "negative", "direct"},
    {"inhibits", "negative", "direct"},
    {"undermines", "negative", "direct"},
    {"weakens", "negative", "direct"},
    {"lowers", "negative", "direct"},
    {"discourages", "negative", "direct"},
}};

// "has a positive effect on": the noun of the effect, after which the object begins.
constexpr std::array<string_view, 10> kEffectNouns = {
    " effect on ",     " effects on ",  " impact on ",   " impacts on ",        " influence on ",
    " influences on ", " effect upon ", " impact upon ", " relationship with ", " association with "};
constexpr std::array<string_view, 11> kEffectAuxiliaries = {" has ",    " have ",    " had ",     " exerts ",
                                                            " exert ",  " exerted ", " shows ",   " show ",
                                                            " showed ", " yields ",  " produces "};

string_view nextWord(string_view folded, std::size_t from) {
  while (from < folded.size() && folded[from] == ' ') ++from;
  std::size_t end = from;
  while (end < folded.size() && folded[end] != ' ' && folded[end] != ',' && folded[end] != '.') ++end;
  return folded.substr(from, end - from);
}

bool isVerbOrAdverb(string_view word) {
  if (std::any_of(kVerbs.begin(), kVerbs.end(), [&](const Verb& v) { return v.text == word; })) return true;
  static constexpr std::array<string_view, 19> kFollowers = {
      "positively", "negatively", "significantly", "strongly", "directly",  "will", "would",
      "may",        "can",        "does",          "do",       "has",       "have", "had",
      "is",         "are",        "was",           "were",     "indirectly"};
  return std::find(kFollowers.begin(), kFollowers.end(), word) != kFollowers.end();
}

void addMediation(std::vector<RelationshipMention>& out, const string& x, const string& m, const string& y,
                  const string& direction, const string& significance) {
  if (!plausibleEnds(x, m) || !plausibleEnds(m, y) || !plausibleEnds(x, y)) return;
  out.push_back({x, m, "mediation", direction, significance, {}});
  out.push_back({m, y, "mediation", direction, significance, {}});
}

// Strips "partially", "fully" from a mediator's name.
string mediatorName(string text) {
  const string folded = library::lowerAscii(text);
  for (string_view adverb : {string_view("partially "), string_view("fully "), string_view("partly "),
                             string_view("completely "), string_view("significantly ")}) {
    const auto at = folded.rfind(adverb);
    if (at != string::npos && at + adverb.size() == folded.size()) text.resize(at);
  }
  return tidyName(stripWordsAtEnd(trimmed(text)));
}

std::vector<RelationshipMention> readEnglish(string_view line) {
  std::vector<RelationshipMention> out;
  const string folded = library::lowerAscii(line);
  const string significance = significanceOf(folded);

  // Moderation, active ("X moderates the effect of Y on Z") and passive ("... is moderated by X").
  for (string_view passive : {string_view(" is moderated by "), string_view(" are moderated by "),
                              string_view(" was moderated by "), string_view(" were moderated by ")}) {
    if (const auto at = folded.find(passive); at != string::npos) {
      const auto path = pathBetween(line.substr(0, at));
      const string moderator = objectPhrase(line.substr(at + passive.size()));
      if (path && plausibleEnds(moderator, path->second) && plausibleEnds(path->first, path->second)) {
        out.push_back({moderator, path->second, "moderation", directionOf(folded, ""), significance, {}});
        return out;
      }
    }
  }
  static constexpr std::array<std::pair<string_view, string_view>, 12> kModerators = {{
      {"positively moderates", "positive"},
      {"negatively moderates", "negative"},
      {"moderates", ""},
      {"moderate", ""},
      {"moderated", ""},
      {"strengthens", "positive"},
      {"strengthen", "positive"},
      {"amplifies", "positive"},
      {"weakens", "negative"},
      {"weaken", "negative"},
      {"attenuates", "negative"},
      {"buffers", "negative"},
  }};
  for (const auto& [verb, hint] : kModerators) {
    const auto at = findToken(folded, verb);
    if (at == string::npos) continue;
    const auto path = pathBetween(line.substr(at + verb.size()));
    const bool isModeration = verb.find("moderat") != string_view::npos;
    if (!path && !isModeration) continue;
    const string moderator = subjectPhrase(line.substr(0, at));
    if (path) {
      if (plausibleEnds(moderator, path->second) && plausibleEnds(path->first, path->second)) {
        RelationshipMention mention{
            moderator, path->second, "moderation", directionOf(folded, hint), significance, {}};
        out.push_back(mention);
        // The moderated path's cause is carried as a third end, read by the caller for its role.
        out.push_back({path->first, path->second, "moderated_path", "unknown", "not_reported", {}});
      }
      return out;
    }
    const string target = objectPhrase(line.substr(at + verb.size()));
    if (plausibleEnds(moderator, target)) {
      out.push_back({moderator, target, "moderation", directionOf(folded, hint), significance, {}});
    }
    return out;
  }

  // Mediation: "M mediates the relationship between X and Y", "... is mediated by M".
  for (string_view passive :
       {string_view(" is mediated by "), string_view(" are mediated by "), string_view(" was mediated by "),
        string_view(" is partially mediated by "), string_view(" is fully mediated by ")}) {
    if (const auto at = folded.find(passive); at != string::npos) {
      if (const auto path = pathBetween(line.substr(0, at))) {
        addMediation(out, path->first, objectPhrase(line.substr(at + passive.size())), path->second,
                     directionOf(folded, ""), significance);
        return out;
      }
    }
  }
  for (string_view verb : {string_view("mediates"), string_view("mediate"), string_view("mediated")}) {
    const auto at = findToken(folded, verb);
    if (at == string::npos) continue;
    if (const auto path = pathBetween(line.substr(at + verb.size()))) {
      addMediation(out, path->first, mediatorName(subjectPhrase(line.substr(0, at))), path->second,
                   directionOf(folded, ""), significance);
    }
    return out;
  }

  // A direct effect or an association. The earliest verb wins: "Trust increases usage, which reduces
  // churn" is about trust and usage.
  std::size_t bestAt = string::npos;
  std::size_t objectAt = 0;
  std::size_t subjectEnd = 0;
  string_view hint;
  string_view type = "direct";
  for (string_view noun : kEffectNouns) {
    const auto at = folded.find(noun);
    if (at == string::npos || at >= bestAt) continue;
    std::size_t aux = string::npos;
    for (string_view auxiliary : kEffectAuxiliaries) {
      const auto found = folded.rfind(auxiliary, at);
      if (found != string::npos && (aux == string::npos || found > aux)) aux = found;
    }
    if (aux == string::npos) continue;
    bestAt = at;
    subjectEnd = aux;
    objectAt = at + noun.size();
    hint = "";
    type = noun.find("association") != string_view::npos || noun.find("relationship") != string_view::npos
               ? "association"
               : "direct";
  }
  for (const Verb& verb : kVerbs) {
    std::size_t at = findToken(folded, verb.text);
    // "the impact of AI affects ...": a verb's word used as a noun is no verb.
    while (at != string::npos && (folded.substr(at + verb.text.size()).starts_with(" of ") ||
                                  (at >= 4 && folded.substr(at - 4, 4) == "the ") ||
                                  (at >= 2 && folded.substr(at - 2, 2) == "a "))) {
      at = findToken(folded, verb.text, at + 1);
    }
    if (at == string::npos || at == 0 || at >= bestAt) continue;
    // "Social influence increases usage": a verb's word followed by a verb or adverb is the subject's noun.
    if (const string_view next = nextWord(folded, at + verb.text.size());
        !next.empty() && isVerbOrAdverb(next)) {
      continue;
    }
    bestAt = at;
    subjectEnd = at;
    objectAt = at + verb.text.size();
    hint = verb.direction;
    type = verb.type;
  }
  if (bestAt == string::npos) return out;

  const string subject = subjectPhrase(line.substr(0, subjectEnd));
  string_view objectText = line.substr(objectAt);
  const string objectFolded = library::lowerAscii(objectText);
  // "X affects Y through M": a mediation by M.
  for (string_view through : {string_view(" through "), string_view(" via "), string_view(" by way of ")}) {
    if (const auto at = objectFolded.find(through); at != string::npos) {
      addMediation(out, subject, objectPhrase(objectText.substr(at + through.size())),
                   objectPhrase(objectText.substr(0, at)), directionOf(folded, hint), significance);
      return out;
    }
  }
  const string object = objectPhrase(objectText);
  if (plausibleEnds(subject, object)) {
    out.push_back({subject, object, string(type), directionOf(folded, hint), significance, {}});
  }
  return out;
}

// ---- Chinese relationships ---------------------------------------------------------------------------

constexpr string_view kInfluence = "\xE5\xBD\xB1\xE5\x93\x8D";   // 影响
constexpr string_view kTowards = "\xE5\xAF\xB9";                 // 对
constexpr string_view kWith = "\xE4\xB8\x8E";                    // 与
constexpr string_view kAt = "\xE5\x9C\xA8";                      // 在
constexpr string_view kModerate = "\xE8\xB0\x83\xE8\x8A\x82";    // 调节
constexpr string_view kMediate = "\xE4\xB8\xAD\xE4\xBB\x8B";     // 中介
constexpr string_view kThrough = "\xE9\x80\x9A\xE8\xBF\x87";     // 通过
constexpr string_view kCorrelated = "\xE7\x9B\xB8\xE5\x85\xB3";  // 相关

// Modifiers that stand between a Chinese subject and its verb, or after an object; a name never ends in
// them. Single characters that may begin or end a name (正念, 有用性, 效能) are left out, 有 and 的 aside.
constexpr std::array<string_view, 17> kChineseTrailingModifiers = {"\xE6\x98\xBE\xE8\x91\x97",  // 显著
                                                                   "\xE6\xAD\xA3\xE5\x90\x91",  // 正向
                                                                   "\xE8\xB4\x9F\xE5\x90\x91",  // 负向
                                                                   "\xE7\xA7\xAF\xE6\x9E\x81",  // 积极
                                                                   "\xE6\xB6\x88\xE6\x9E\x81",  // 消极
                                                                   "\xE5\x9C\xB0",              // 地
                                                                   "\xE4\xBC\x9A",              // 会
                                                                   "\xE5\xB0\x86",              // 将
                                                                   "\xE8\x83\xBD\xE5\xA4\x9F",  // 能够
                                                                   "\xE5\x8F\xAF\xE4\xBB\xA5",  // 可以
                                                                   "\xE7\x9A\x84",              // 的
                                                                   "\xE5\x9D\x87",              // 均
                                                                   "\xE9\x83\xBD",              // 都
                                                                   "\xE7\x9B\xB4\xE6\x8E\xA5",  // 直接
                                                                   "\xE9\x97\xB4\xE6\x8E\xA5",  // 间接
                                                                   "\xE5\x85\xB7\xE6\x9C\x89",  // 具有
                                                                   "\xE6\x9C\x89"};             // 有
// Particles left before an object once its verb is cut off.
constexpr std::array<string_view, 3> kChineseLeadingParticles = {"\xE4\xBA\x86",   // 了
                                                                 "\xE7\x9D\x80",   // 着
                                                                 "\xE5\x88\xB0"};  // 到
constexpr std::array<string_view, 9> kChineseObjectEnds = {
    "\xE7\x9A\x84\xE5\xBD\xB1\xE5\x93\x8D",                          // 的影响
    "\xE4\xB9\x8B\xE9\x97\xB4\xE7\x9A\x84\xE5\x85\xB3\xE7\xB3\xBB",  // 之间的关系
    "\xE7\x9A\x84\xE5\x85\xB3\xE7\xB3\xBB",                          // 的关系
    "\xE4\xB9\x8B\xE9\x97\xB4",                                      // 之间
    "\xE7\x9A\x84\xE4\xBD\x9C\xE7\x94\xA8",                          // 的作用
    "\xE4\xBA\xA7\xE7\x94\x9F",                                      // 产生
    "\xE5\x85\xB7\xE6\x9C\x89",                                      // 具有
    "\xE5\xAD\x98\xE5\x9C\xA8",                                      // 存在
    "\xE6\xB2\xA1\xE6\x9C\x89"};                                     // 没有
constexpr std::array<string_view, 10> kChineseStops = {
    "\xE3\x80\x82", "\xEF\xBC\x8C", "\xEF\xBC\x9B", ",", ";", "(", "\xEF\xBC\x88", "\xEF\xBC\x9A", ":", "."};

string stripChinese(string text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    text = trimmed(text);
    for (string_view word : kChineseTrailingModifiers) {
      if (text.size() > word.size() && text.ends_with(word)) {
        text.resize(text.size() - word.size());
        changed = true;
      }
    }
    for (string_view word : kChineseLeadingParticles) {
      if (text.size() > word.size() && text.starts_with(word)) {
        text.erase(0, word.size());
        changed = true;
      }
    }
  }
  return tidyName(text);
}

// The Chinese object after a verb: up to the first stop or clause ending.
string chineseObject(string_view text) {
  std::size_t end = text.size();
  for (string_view stop : kChineseStops)
    end = std::min(end, text.find(stop) == string_view::npos ? end : text.find(stop));
  string object(text.substr(0, end));
  for (string_view tail : kChineseObjectEnds) {
    if (const auto at = object.find(tail); at != string::npos && at > 0) object.resize(at);
  }
  if (const auto at = object.find(kInfluence); at != string::npos && at > 0) object.resize(at);
  return stripChinese(object);
}

// "Y对Z的影响" / "Y与Z之间" -> {Y, Z}.
std::optional<std::pair<string, string>> chinesePath(string_view text) {
  for (string_view joint : {kTowards, kWith}) {
    const auto at = text.find(joint);
    if (at == string_view::npos || at == 0) continue;
    string first = stripChinese(string(text.substr(0, at)));
    string second = chineseObject(text.substr(at + joint.size()));
    if (!first.empty() && !second.empty()) return std::make_pair(first, second);
  }
  return std::nullopt;
}

std::vector<RelationshipMention> readChinese(string_view line) {
  std::vector<RelationshipMention> out;
  const string folded = library::lowerAscii(line);
  const string significance = significanceOf(folded);
  const string direction = directionOf(folded, "");

  if (const auto at = line.find(kModerate); at != string_view::npos) {
    // "X在Y对Z的影响中起调节作用" or "X调节Y对Z的影响". The last 在 before the verb: 潜在 may open a name.
    const auto in = at == 0 ? string_view::npos : line.rfind(kAt, at - 1);
    string moderator;
    std::optional<std::pair<string, string>> path;
    if (in != string_view::npos && in < at && in > 0) {
      moderator = stripChinese(string(line.substr(0, in)));
      path = chinesePath(line.substr(in + kAt.size(), at - in - kAt.size()));
    } else {
      moderator = stripChinese(string(line.substr(0, at)));
      path = chinesePath(line.substr(at + kModerate.size()));
    }
    if (path && plausibleEnds(moderator, path->second) && plausibleEnds(path->first, path->second)) {
      out.push_back({moderator, path->second, "moderation", direction, significance, {}});
      out.push_back({path->first, path->second, "moderated_path", "unknown", "not_reported", {}});
    }
    return out;
  }
  if (const auto at = line.find(kMediate); at != string_view::npos) {
    const auto in = at == 0 ? string_view::npos : line.rfind(kAt, at - 1);
    if (in != string_view::npos && in < at && in > 0) {
      const string mediator = stripChinese(string(line.substr(0, in)));
      if (const auto path = chinesePath(line.substr(in + kAt.size(), at - in - kAt.size()))) {
        addMediation(out, path->first, mediator, path->second, direction, significance);
      }
    }
    return out;
  }
  if (const auto via = line.find(kThrough); via != string_view::npos && via > 0) {
    const auto verb = line.find(kInfluence, via);
    if (verb != string_view::npos) {
      addMediation(out, stripChinese(string(line.substr(0, via))),
                   stripChinese(string(line.substr(via + kThrough.size(), verb - via - kThrough.size()))),
                   chineseObject(line.substr(verb + kInfluence.size())), direction, significance);
      return out;
    }
  }
  if (const auto verb = line.find(kInfluence); verb != string_view::npos && verb > 0) {
    const auto towards = line.find(kTowards);
    string subject;
    string object;
    if (towards != string_view::npos && towards < verb && towards > 0) {
      // "X对Y有显著正向影响", "X对Y没有显著影响".
      subject = stripChinese(string(line.substr(0, towards)));
      string_view middle = line.substr(towards + kTowards.size(), verb - towards - kTowards.size());
      std::size_t end = middle.size();
      for (string_view marker :
           {string_view("\xE6\x9C\x89"), string_view("\xE6\xB2\xA1"), string_view("\xE6\x97\xA0"),
            string_view("\xE4\xBA\xA7"), string_view("\xE5\xAD\x98"), string_view("\xE5\x85\xB7"),
            string_view("\xE8\xB5\xB7"), string_view("\xE6\x98\xBE"), string_view("\xE4\xB8\x8D"),
            string_view("\xE6\x9C\xAA")}) {
        // 有 没 无 产 存 具 起 显 不 未: where the verb phrase begins
        const auto found = middle.find(marker);
        if (found != string_view::npos && found > 0) end = std::min(end, found);
      }
      object = stripChinese(string(middle.substr(0, end)));
    } else {
      subject = stripChinese(string(line.substr(0, verb)));
      object = chineseObject(line.substr(verb + kInfluence.size()));
    }
    if (plausibleEnds(subject, object))
      out.push_back({subject, object, "direct", direction, significance, {}});
    return out;
  }
  if (const auto related = line.find(kCorrelated); related != string_view::npos) {
    const auto with = line.find(kWith);
    if (with != string_view::npos && with > 0 && with < related) {
      const string first = stripChinese(string(line.substr(0, with)));
      string between(line.substr(with + kWith.size(), related - with - kWith.size()));
      for (string_view sign : {string_view("\xE6\xAD\xA3"), string_view("\xE8\xB4\x9F")}) {  // 正 负
        if (between.size() > sign.size() && between.ends_with(sign))
          between.resize(between.size() - sign.size());
      }
      const string second = stripChinese(between);
      if (plausibleEnds(first, second))
        out.push_back({first, second, "association", direction, significance, {}});
    }
    return out;
  }
  static constexpr std::array<std::pair<string_view, string_view>, 9> kChineseVerbs = {{
      {"\xE4\xBF\x83\xE8\xBF\x9B", "positive"},  // 促进
      {"\xE6\x8F\x90\xE5\x8D\x87", "positive"},  // 提升
      {"\xE6\x8F\x90\xE9\xAB\x98", "positive"},  // 提高
      {"\xE5\xA2\x9E\xE5\xBC\xBA", "positive"},  // 增强
      {"\xE6\x8A\x91\xE5\x88\xB6", "negative"},  // 抑制
      {"\xE9\x99\x8D\xE4\xBD\x8E", "negative"},  // 降低
      {"\xE5\x89\x8A\xE5\xBC\xB1", "negative"},  // 削弱
      {"\xE5\x87\x8F\xE5\xB0\x91", "negative"},  // 减少
      {"\xE9\xA2\x84\xE6\xB5\x8B", ""},          // 预测
  }};
  for (const auto& [verb, hint] : kChineseVerbs) {
    const auto at = line.find(verb);
    if (at == string_view::npos || at == 0) continue;
    const string subject = stripChinese(string(line.substr(0, at)));
    const string object = chineseObject(line.substr(at + verb.size()));
    if (plausibleEnds(subject, object)) {
      out.push_back({subject, object, "direct", directionOf(folded, hint), significance, {}});
    }
    return out;
  }
  return out;
}

// ---- the fields --------------------------------------------------------------------------------------

// An abbreviation such as "TAM", "UTAUT2", "PLS-SEM".
bool isAbbreviation(string_view text) {
  if (text.size() < 2 || text.size() > 10) return false;
  std::size_t capitals = 0;
  for (char c : text) {
    if (isUpper(c))
      ++capitals;
    else if (!isDigit(c) && c != '-' && !(c >= 'a' && c <= 'z'))
      return false;
  }
  return capitals >= 2;
}

struct Bracketed {
  string outside;               // the text with every bracketed part removed
  std::vector<string> insides;  // the bracketed parts, in order
};

Bracketed takeBrackets(string_view text) {
  Bracketed result;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t open = string_view::npos;
    std::size_t openSize = 0;
    for (string_view mark : {string_view("("), string_view("\xEF\xBC\x88")}) {
      const auto at = text.find(mark, i);
      if (at != string_view::npos && at < open) {
        open = at;
        openSize = mark.size();
      }
    }
    if (open == string_view::npos) break;
    std::size_t close = string_view::npos;
    std::size_t closeSize = 0;
    for (string_view mark : {string_view(")"), string_view("\xEF\xBC\x89")}) {
      const auto at = text.find(mark, open);
      if (at != string_view::npos && at < close) {
        close = at;
        closeSize = mark.size();
      }
    }
    if (close == string_view::npos) break;
    result.outside += text.substr(i, open - i);
    result.insides.push_back(trimmed(text.substr(open + openSize, close - open - openSize)));
    i = close + closeSize;
  }
  result.outside += text.substr(std::min(i, text.size()));
  result.outside = tidyName(result.outside);
  return result;
}

// Role words in English and Chinese, the folded label first.
struct RoleWord {
  string_view word;
  string_view role;
};
constexpr std::array<RoleWord, 29> kRoleWords = {{
    {"independent variables", "iv"},
    {"independent variable", "iv"},
    {"independent", "iv"},
    {"iv", "iv"},
    {"ivs", "iv"},
    {"predictors", "iv"},
    {"predictor", "iv"},
    {"dependent variables", "dv"},
    {"dependent variable", "dv"},
    {"dependent", "dv"},
    {"dv", "dv"},
    {"dvs", "dv"},
    {"outcome variable", "dv"},
    {"outcomes", "dv"},
    {"outcome", "dv"},
    {"mediating variables", "mediator"},
    {"mediating variable", "mediator"},
    {"mediators", "mediator"},
    {"mediator", "mediator"},
    {"moderating variables", "moderator"},
    {"moderating variable", "moderator"},
    {"moderators", "moderator"},
    {"moderator", "moderator"},
    {"control variables", "control"},
    {"control variable", "control"},
    {"covariates", "control"},
    {"controls", "control"},
    {"control", "control"},
    {"covariate", "control"},
}};
constexpr std::array<RoleWord, 7> kChineseRoleWords = {{
    {"\xE8\x87\xAA\xE5\x8F\x98\xE9\x87\x8F", "iv"},                     // 自变量
    {"\xE5\x89\x8D\xE5\x9B\xA0\xE5\x8F\x98\xE9\x87\x8F", "iv"},         // 前因变量
    {"\xE5\x9B\xA0\xE5\x8F\x98\xE9\x87\x8F", "dv"},                     // 因变量
    {"\xE7\xBB\x93\xE6\x9E\x9C\xE5\x8F\x98\xE9\x87\x8F", "dv"},         // 结果变量
    {"\xE4\xB8\xAD\xE4\xBB\x8B\xE5\x8F\x98\xE9\x87\x8F", "mediator"},   // 中介变量
    {"\xE8\xB0\x83\xE8\x8A\x82\xE5\x8F\x98\xE9\x87\x8F", "moderator"},  // 调节变量
    {"\xE6\x8E\xA7\xE5\x88\xB6\xE5\x8F\x98\xE9\x87\x8F", "control"},    // 控制变量
}};

// The role a whole label or bracketed word names, or empty.
string roleNamed(string_view text) {
  const string folded = library::lowerAscii(trimmed(text));
  for (const RoleWord& word : kRoleWords) {
    if (folded == word.word) return string(word.role);
  }
  for (const RoleWord& word : kChineseRoleWords) {
    if (folded == word.word) return string(word.role);
  }
  return {};
}

// A leading "IV:" / "自变量：" label: its role, the label removed from the text.
string takeRoleLabel(string& text) {
  const string folded = library::lowerAscii(text);
  const auto tryLabel = [&](string_view word, string_view role) -> string {
    if (!folded.starts_with(word)) return {};
    string_view rest = trimWhiteSpace(string_view(text).substr(word.size()));
    for (string_view colon : {string_view(":"), string_view("\xEF\xBC\x9A"), string_view(" - "),
                              string_view("-"), string_view("\xE2\x80\x94")}) {
      if (rest.starts_with(colon)) {
        text = trimmed(rest.substr(colon.size()));
        return string(role);
      }
    }
    return {};
  };
  for (const RoleWord& word : kRoleWords) {
    if (string role = tryLabel(word.word, word.role); !role.empty()) return role;
  }
  for (const RoleWord& word : kChineseRoleWords) {
    if (string role = tryLabel(word.word, word.role); !role.empty()) return role;
  }
  return {};
}

bool speaksOfScale(string_view text) {
  const string folded = library::lowerAscii(text);
  return hasToken(folded, "scale") || hasToken(folded, "scales") || contains(folded, "likert") ||
         contains(folded, "item") || contains(folded, "\xE9\x87\x8F\xE8\xA1\xA8") ||  // 量表
         contains(folded, "\xE9\xA2\x98\xE9\xA1\xB9");                                // 题项
}

// Splits "the belief that...; measured with a 5-item scale" into definition and scale.
std::pair<string, string> definitionAndScale(string_view text) {
  const string folded = library::lowerAscii(text);
  static constexpr std::array<string_view, 12> kScaleOpeners = {
      "measured with ",  "measured by ",        "measured using ",     "measured through ",
      "measured via ",   "measured on ",        "assessed with ",      "assessed by ",
      "assessed using ", "operationalised as ", "operationalized as ", "scale: "};
  for (string_view opener : kScaleOpeners) {
    if (const auto at = folded.find(opener); at != string::npos) {
      string definition = trimmed(text.substr(0, at));
      string scale = tidyName(text.substr(at + opener.size()));
      definition = tidyName(definition);
      return {definition, scale};
    }
  }
  // Otherwise the clause that speaks of a scale is the scale ("采用5题项李克特量表测量").
  static constexpr std::array<string_view, 4> kClauses = {";", "\xEF\xBC\x9B", "\xEF\xBC\x8C", ", "};
  std::vector<string> clauses = splitAt(text, kClauses);
  string definition;
  string scale;
  for (string& clause : clauses) {
    if (scale.empty() && speaksOfScale(clause)) {
      for (string_view opener :
           {string_view("\xE9\x87\x87\xE7\x94\xA8"), string_view("\xE4\xBD\xBF\xE7\x94\xA8"),
            string_view("\xE5\x80\x9F\xE9\x89\xB4"), string_view("\xE9\x80\x9A\xE8\xBF\x87")}) {
        // 采用 使用 借鉴 通过
        if (clause.starts_with(opener)) clause.erase(0, opener.size());
      }
      for (string_view closer :
           {string_view("\xE8\xBF\x9B\xE8\xA1\x8C\xE6\xB5\x8B\xE9\x87\x8F"),
            string_view("\xE6\x9D\xA5\xE6\xB5\x8B\xE9\x87\x8F"), string_view("\xE6\xB5\x8B\xE9\x87\x8F")}) {
        // 进行测量 来测量 测量
        if (clause.size() > closer.size() && clause.ends_with(closer))
          clause.resize(clause.size() - closer.size());
      }
      scale = tidyName(clause);
    } else {
      if (!definition.empty()) definition += hasHan(clause) ? "\xEF\xBC\x8C" : "; ";
      definition += clause;
    }
  }
  return {tidyName(definition), scale};
}

void readVariables(string text, LineReading& reading);

// "Trust (IV); Adoption intention (DV)": several variables on one line, each clause read as a line of its
// own. A line that opens with a role label lists names of that role instead, and a clause holding a
// definition means the semicolons belong to the definition.
bool readVariablesOfClauses(const string& text, LineReading& reading) {
  string withoutLabel = text;
  if (!takeRoleLabel(withoutLabel).empty()) return false;
  const std::vector<string> clauses = splitAt(text, kClauseSeparators);
  if (clauses.size() < 2) return false;
  static constexpr std::array<string_view, 4> kDefinitionOpeners = {": ", "\xEF\xBC\x9A", " refers to ",
                                                                    " defined as "};
  for (const string& clause : clauses) {
    if (containsAny(library::lowerAscii(clause), kDefinitionOpeners)) return false;
  }
  for (const string& clause : clauses) readVariables(clause, reading);
  return true;
}

void readVariables(string text, LineReading& reading) {
  if (readVariablesOfClauses(text, reading)) return;
  string role = takeRoleLabel(text);
  // "Trust: the belief ...", "信任：用户对...".
  static constexpr std::array<string_view, 10> kDefinitionMarks = {
      ": ",  "\xEF\xBC\x9A", " \xE2\x80\x94 ",  " \xE2\x80\x93 ", " - ",
      " = ", " refers to ",  " is defined as ", " defined as ",   "\xE6\x98\xAF\xE6\x8C\x87"};  // 是指
  std::size_t mark = string::npos;
  std::size_t markSize = 0;
  const string folded = library::lowerAscii(text);
  for (string_view candidate : kDefinitionMarks) {
    const auto at = folded.find(candidate);
    if (at != string::npos && at < mark) {
      mark = at;
      markSize = candidate.size();
    }
  }
  if (mark == string::npos && !role.empty()) {
    // "Controls: age, gender and firm size".
    static constexpr std::array<string_view, 7> kNameLists = {
        ",", "\xEF\xBC\x8C", "\xE3\x80\x81", ";", "\xEF\xBC\x9B", " and ", "\xE5\x92\x8C"};  // 和
    for (const string& piece : splitAt(text, kNameLists)) {
      Bracketed parts = takeBrackets(piece);
      if (!isNameSized(parts.outside, 6)) continue;
      VariableMention variable{parts.outside, {}, role, {}, {}};
      for (const string& inside : parts.insides) {
        if (isAbbreviation(inside))
          variable.aliases.push_back(inside);
        else if (speaksOfScale(inside))
          variable.scale = inside;
      }
      reading.variables.push_back(std::move(variable));
    }
    return;
  }
  const string_view namePart = mark == string::npos ? string_view(text) : string_view(text).substr(0, mark);
  Bracketed parts = takeBrackets(namePart);
  if (!isNameSized(parts.outside, 8)) return;
  VariableMention variable{parts.outside, {}, role.empty() ? "other" : role, {}, {}};
  for (const string& inside : parts.insides) {
    if (string named = roleNamed(inside); !named.empty()) {
      variable.role = named;
    } else if (isAbbreviation(inside)) {
      variable.aliases.push_back(inside);
    } else if (speaksOfScale(inside)) {
      variable.scale = inside;
    }
  }
  if (mark != string::npos) {
    auto [definition, scale] = definitionAndScale(string_view(text).substr(mark + markSize));
    variable.definition = std::move(definition);
    if (variable.scale.empty()) variable.scale = std::move(scale);
  }
  reading.variables.push_back(std::move(variable));
}

constexpr std::array<string_view, 16> kTheoryWords = {"theory",
                                                      "theories",
                                                      "model",
                                                      "framework",
                                                      "perspective",
                                                      "view",
                                                      "approach",
                                                      "paradigm",
                                                      "hypothesis",
                                                      "\xE7\x90\x86\xE8\xAE\xBA",  // 理论
                                                      "\xE6\xA8\xA1\xE5\x9E\x8B",  // 模型
                                                      "\xE6\xA1\x86\xE6\x9E\xB6",  // 框架
                                                      "\xE8\xA7\x86\xE8\xA7\x92",  // 视角
                                                      "\xE8\xA7\x86\xE5\x9F\x9F",  // 视域
                                                      "\xE5\xAD\xA6\xE8\xAF\xB4",  // 学说
                                                      "\xE8\xAE\xBA"};             // 论
// Words that introduce a theory in a sentence and are not part of its name.
constexpr std::array<string_view, 32> kTheoryLeads = {
    "this study", "the study",  "the paper",   "this paper", "the authors", "we",       "it",
    "draws on",   "draw on",    "draws upon",  "builds on",  "build on",    "based on", "grounded in",
    "relies on",  "uses",       "use",         "applies",    "apply",       "adopts",   "employs",
    "integrates", "combines",   "extends",     "extend",     "tests",       "test",     "examines",
    "validates",  "challenges", "contradicts", "refines"};
constexpr std::array<string_view, 14> kChineseTheoryLeads = {
    "\xE6\x9C\xAC\xE7\xA0\x94\xE7\xA9\xB6",  // 本研究
    "\xE6\x9C\xAC\xE6\x96\x87",              // 本文
    "\xE7\xA0\x94\xE7\xA9\xB6",              // 研究
    "\xE5\x9F\xBA\xE4\xBA\x8E",              // 基于
    "\xE9\x87\x87\xE7\x94\xA8",              // 采用
    "\xE8\xBF\x90\xE7\x94\xA8",              // 运用
    "\xE5\x80\x9F\xE9\x89\xB4",              // 借鉴
    "\xE7\xBB\x93\xE5\x90\x88",              // 结合
    "\xE6\x89\xA9\xE5\xB1\x95",              // 扩展
    "\xE6\x8B\x93\xE5\xB1\x95",              // 拓展
    "\xE6\xA3\x80\xE9\xAA\x8C",              // 检验
    "\xE4\xBB\xA5",                          // 以
    "\xE4\xBA\x86",                          // 了
    "\xE5\xBA\x94\xE7\x94\xA8"};             // 应用

string usageOf(string_view folded) {
  static constexpr std::array<string_view, 6> kExtended = {
      "extend", "extends", "extended", "extending", "\xE6\x89\xA9\xE5\xB1\x95", "\xE6\x8B\x93\xE5\xB1\x95"};
  static constexpr std::array<string_view, 7> kTested = {"test",
                                                         "tests",
                                                         "tested",
                                                         "testing",
                                                         "validates",
                                                         "\xE6\xA3\x80\xE9\xAA\x8C",
                                                         "\xE9\xAA\x8C\xE8\xAF\x81"};
  static constexpr std::array<string_view, 8> kContradicted = {"contradict",
                                                               "contradicts",
                                                               "challenges",
                                                               "challenge",
                                                               "refutes",
                                                               "\xE5\x8F\x8D\xE9\xA9\xB3",
                                                               "\xE6\x8C\x91\xE6\x88\x98",
                                                               "\xE8\xB4\xA8\xE7\x96\x91"};  // 反驳 挑战 质疑
  const auto said = [&](const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](string_view w) {
      return w.front() & 0x80 ? contains(folded, w) : hasToken(folded, w);
    });
  };
  if (said(kContradicted)) return "contradicted";
  if (said(kExtended)) return "extended";
  if (said(kTested)) return "tested";
  return "used";
}

string stripTheoryLeads(string text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    const string folded = library::lowerAscii(text);
    for (string_view lead : kTheoryLeads) {
      if (folded.starts_with(lead) && folded.size() > lead.size() && folded[lead.size()] == ' ') {
        text = trimmed(string_view(text).substr(lead.size()));
        changed = true;
      }
    }
    for (string_view lead : kChineseTheoryLeads) {
      if (text.starts_with(lead) && text.size() > lead.size()) {
        text.erase(0, lead.size());
        changed = true;
      }
    }
    for (string_view lead : {string_view("the "), string_view("The ")}) {
      if (text.starts_with(lead)) {
        text.erase(0, lead.size());
        changed = true;
      }
    }
  }
  return trimmed(text);
}

// The theory a sentence names: the capitalised run that ends in a theory word ("... extends the Technology
// Acceptance Model (TAM) with trust"), with "of Planned Behavior" and a bracketed abbreviation after it.
std::optional<TheoryMention> theoryInSentence(string_view text) {
  const string folded = library::lowerAscii(text);
  for (string_view word : kTheoryWords) {
    const std::size_t at = word.front() & 0x80 ? folded.find(word) : findToken(folded, word);
    if (at == string::npos) continue;
    if (word.front() & 0x80) {
      // Chinese: from the start (leads stripped) to the end of the theory word.
      string name = tidyName(stripTheoryLeads(string(text.substr(0, at + word.size()))));
      if (!isNameSized(name)) return std::nullopt;
      TheoryMention theory{name, {}, "used"};
      Bracketed after = takeBrackets(text.substr(at + word.size()));
      for (const string& inside : after.insides) {
        if (isAbbreviation(inside)) theory.aliases.push_back(inside);
      }
      return theory;
    }
    // Back over capitalised words and the small words inside names.
    std::size_t start = at;
    std::size_t cursor = at;
    std::size_t capitalised = isUpper(text[at]) ? 1 : 0;
    while (cursor > 0) {
      std::size_t wordEnd = cursor;
      while (wordEnd > 0 && text[wordEnd - 1] == ' ') --wordEnd;
      std::size_t wordStart = wordEnd;
      while (wordStart > 0 && text[wordStart - 1] != ' ') --wordStart;
      if (wordStart == wordEnd) break;
      const string_view previous = text.substr(wordStart, wordEnd - wordStart);
      const string lower = library::lowerAscii(previous);
      const bool small = lower == "of" || lower == "and" || lower == "&";
      if (isUpper(previous.front()) && !(wordStart == 0 && (lower == "the" || lower == "this"))) {
        ++capitalised;
        start = wordStart;
      } else if (!small) {
        break;
      }
      cursor = wordStart;
    }
    if (capitalised == 0) {
      // "institutional theory" in lower case: the word before, unless it only introduces the theory.
      std::size_t wordEnd = at;
      while (wordEnd > 0 && text[wordEnd - 1] == ' ') --wordEnd;
      std::size_t wordStart = wordEnd;
      while (wordStart > 0 && text[wordStart - 1] != ' ') --wordStart;
      const string lower = library::lowerAscii(text.substr(wordStart, wordEnd - wordStart));
      static constexpr std::array<string_view, 9> kNotNames = {
          "the", "a", "an", "this", "our", "their", "research", "conceptual", "proposed"};
      if (wordStart == wordEnd || std::find(kNotNames.begin(), kNotNames.end(), lower) != kNotNames.end()) {
        return std::nullopt;
      }
      start = wordStart;
    }
    std::size_t end = at + word.size();
    // "Theory of Planned Behavior": capitalised words after "of".
    if (folded.substr(end).starts_with(" of ")) {
      std::size_t cursorEnd = end + 4;
      std::size_t taken = end;
      while (cursorEnd < text.size()) {
        std::size_t wordEnd = text.find(' ', cursorEnd);
        if (wordEnd == string_view::npos) wordEnd = text.size();
        const string_view next = text.substr(cursorEnd, wordEnd - cursorEnd);
        if (next.empty() || !(isUpper(next.front()) || next == "and" || next == "of")) break;
        taken = wordEnd;
        cursorEnd = wordEnd + 1;
      }
      end = taken;
    }
    TheoryMention theory{tidyName(text.substr(start, end - start)), {}, "used"};
    Bracketed after = takeBrackets(text.substr(end));
    const string_view rest = trimWhiteSpace(text.substr(end));
    if ((rest.starts_with("(") || rest.starts_with("\xEF\xBC\x88")) && !after.insides.empty() &&
        isAbbreviation(after.insides.front())) {
      theory.aliases.push_back(after.insides.front());
    }
    if (!isNameSized(theory.name)) return std::nullopt;
    return theory;
  }
  return std::nullopt;
}

bool hasTheoryWord(string_view text) {
  const string folded = library::lowerAscii(text);
  return std::any_of(kTheoryWords.begin(), kTheoryWords.end(), [&](string_view word) {
    return word.front() & 0x80 ? contains(folded, word) : hasToken(folded, word);
  });
}

void readTheories(string_view line, LineReading& reading) {
  const string folded = library::lowerAscii(line);
  const string usage = usageOf(folded);
  for (const string& piece : splitAt(line, kListSeparators)) {
    const string text = stripTheoryLeads(piece);
    std::optional<TheoryMention> theory;
    if (hasHan(text)) {
      theory = theoryInSentence(text);
      Bracketed parts = takeBrackets(text);
      if (!theory && codePoints(parts.outside) <= 15 && hasLetter(parts.outside)) {
        theory = TheoryMention{parts.outside, {}, "used"};
      }
    } else {
      // A piece that is only a name, once "with trust", "to explain ..." are cut off.
      string name = text;
      const string lower = library::lowerAscii(name);
      for (string_view cut : {string_view(" with "), string_view(" to "), string_view(" by "),
                              string_view(" as "), string_view(" for "), string_view(" in ")}) {
        if (const auto at = lower.find(cut); at != string::npos && at < name.size()) name.resize(at);
      }
      Bracketed parts = takeBrackets(name);
      if (isNameSized(parts.outside, 6) &&
          (isUpper(parts.outside.front()) || isAbbreviation(parts.outside) || hasTheoryWord(parts.outside))) {
        theory = TheoryMention{parts.outside, {}, "used"};
        for (const string& inside : parts.insides) {
          if (isAbbreviation(inside)) theory->aliases.push_back(inside);
        }
      } else {
        theory = theoryInSentence(text);
      }
    }
    if (!theory) continue;
    theory->usageType = usage;
    reading.theories.push_back(std::move(*theory));
  }
}

struct KnownName {
  string_view match;  // folded English (whole words) or Chinese as written
  string_view name;
};

constexpr std::array<KnownName, 40> kMethodNames = {{
    {"pls-sem", "PLS-SEM"},
    {"partial least squares", "PLS-SEM"},
    {"structural equation model", "Structural equation modeling"},
    {"sem", "Structural equation modeling"},
    {"confirmatory factor analysis", "Confirmatory factor analysis"},
    {"exploratory factor analysis", "Exploratory factor analysis"},
    {"meta-analysis", "Meta-analysis"},
    {"regression", "Regression analysis"},
    {"anova", "ANOVA"},
    {"fsqca", "fsQCA"},
    {"grounded theory", "Grounded theory"},
    {"content analysis", "Content analysis"},
    {"thematic analysis", "Thematic analysis"},
    {"difference-in-differences", "Difference-in-differences"},
    {"panel data", "Panel data analysis"},
    {"case study", "Case study"},
    {"case studies", "Case study"},
    {"ethnograph", "Ethnography"},
    {"focus group", "Focus groups"},
    {"interview", "Interviews"},
    {"experiment", "Experiment"},
    {"survey", "Survey"},
    {"questionnaire", "Survey"},
    {"bibliometric", "Bibliometric analysis"},
    {"simulation", "Simulation"},
    {"machine learning", "Machine learning"},
    {"text mining", "Text mining"},
    {"\xE9\x97\xAE\xE5\x8D\xB7", "\xE9\x97\xAE\xE5\x8D\xB7\xE8\xB0\x83\xE6\x9F\xA5"},  // 问卷 -> 问卷调查
    {"\xE5\xAE\x9E\xE9\xAA\x8C", "\xE5\xAE\x9E\xE9\xAA\x8C"},                          // 实验
    {"\xE8\xAE\xBF\xE8\xB0\x88", "\xE8\xAE\xBF\xE8\xB0\x88"},                          // 访谈
    {"\xE6\xA1\x88\xE4\xBE\x8B\xE7\xA0\x94\xE7\xA9\xB6",
     "\xE6\xA1\x88\xE4\xBE\x8B\xE7\xA0\x94\xE7\xA9\xB6"},  // 案例研究
    {"\xE7\xBB\x93\xE6\x9E\x84\xE6\x96\xB9\xE7\xA8\x8B",
     "\xE7\xBB\x93\xE6\x9E\x84\xE6\x96\xB9\xE7\xA8\x8B\xE6\xA8\xA1\xE5\x9E\x8B"},  // 结构方程 -> 结构方程模型
    {"\xE5\x9B\x9E\xE5\xBD\x92", "\xE5\x9B\x9E\xE5\xBD\x92\xE5\x88\x86\xE6\x9E\x90"},  // 回归 -> 回归分析
    {"\xE6\x89\x8E\xE6\xA0\xB9\xE7\x90\x86\xE8\xAE\xBA",
     "\xE6\x89\x8E\xE6\xA0\xB9\xE7\x90\x86\xE8\xAE\xBA"},                              // 扎根理论
    {"\xE5\x85\x83\xE5\x88\x86\xE6\x9E\x90", "\xE5\x85\x83\xE5\x88\x86\xE6\x9E\x90"},  // 元分析
    {"\xE5\x86\x85\xE5\xAE\xB9\xE5\x88\x86\xE6\x9E\x90",
     "\xE5\x86\x85\xE5\xAE\xB9\xE5\x88\x86\xE6\x9E\x90"},  // 内容分析
    {"\xE5\x8F\x8C\xE9\x87\x8D\xE5\xB7\xAE\xE5\x88\x86",
     "\xE5\x8F\x8C\xE9\x87\x8D\xE5\xB7\xAE\xE5\x88\x86"},  // 双重差分
    {"\xE9\x9D\xA2\xE6\x9D\xBF\xE6\x95\xB0\xE6\x8D\xAE",
     "\xE9\x9D\xA2\xE6\x9D\xBF\xE6\x95\xB0\xE6\x8D\xAE\xE5\x88\x86\xE6\x9E\x90"},  // 面板数据 -> 面板数据分析
    {"\xE6\x96\xB9\xE5\xB7\xAE\xE5\x88\x86\xE6\x9E\x90",
     "\xE6\x96\xB9\xE5\xB7\xAE\xE5\x88\x86\xE6\x9E\x90"},                              // 方差分析
    {"\xE8\xB0\x83\xE6\x9F\xA5", "\xE9\x97\xAE\xE5\x8D\xB7\xE8\xB0\x83\xE6\x9F\xA5"},  // 调查 -> 问卷调查
}};

// Known names found in a longer text, each once, in the table's order; English by whole words (with the
// plural the table's stem allows) and Chinese as written.
template <std::size_t N>
std::vector<string_view> knownNamesIn(string_view text, const std::array<KnownName, N>& table,
                                      bool caseMatters) {
  const string folded = library::lowerAscii(text);
  std::vector<string_view> found;
  for (const KnownName& known : table) {
    bool present = false;
    if (known.match.front() & 0x80) {
      present = contains(text, known.match);
    } else {
      const string_view haystack = caseMatters && known.match.size() <= 3 ? text : string_view(folded);
      for (std::size_t at = haystack.find(known.match); at != string_view::npos;
           at = haystack.find(known.match, at + 1)) {
        const bool startOk = at == 0 || (!isAlnum(haystack[at - 1]) && haystack[at - 1] != '-');
        std::size_t end = at + known.match.size();
        while (end < haystack.size() && (haystack[end] >= 'a' && haystack[end] <= 'z') &&
               known.match.size() > 3) {
          ++end;  // "interviews", "experimental", "surveyed"
        }
        const bool endOk = end >= haystack.size() || !isAlnum(haystack[end]);
        if (startOk && endOk) {
          present = true;
          break;
        }
      }
    }
    if (present && std::find(found.begin(), found.end(), known.name) == found.end())
      found.push_back(known.name);
  }
  return found;
}

void readMethods(string_view line, string_view category, LineReading& reading) {
  static constexpr std::array<string_view, 10> kLabels = {"design",
                                                          "methods",
                                                          "method",
                                                          "methodology",
                                                          "approach",
                                                          "analysis",
                                                          "analyses",
                                                          "data analysis",
                                                          "\xE7\xA0\x94\xE7\xA9\xB6\xE6\x96\xB9\xE6\xB3\x95",
                                                          "\xE6\x96\xB9\xE6\xB3\x95"};  // 研究方法 方法
  string text(line);
  takeLabel(text, kLabels);
  for (const string& piece : splitAt(text, kListSeparators)) {
    Bracketed parts = takeBrackets(piece);
    const bool shortName =
        hasHan(parts.outside) ? codePoints(parts.outside) <= 12 : countWords(parts.outside) <= 5;
    if (shortName && isNameSized(parts.outside, 5)) {
      string detail;
      for (const string& inside : parts.insides) {
        if (!isAbbreviation(inside)) detail += (detail.empty() ? "" : "; ") + inside;
      }
      reading.methods.push_back({parts.outside, string(category), detail});
      continue;
    }
    for (string_view name : knownNamesIn(piece, kMethodNames, false)) {
      reading.methods.push_back({string(name), string(category), tidyName(piece)});
    }
  }
}

constexpr std::array<KnownName, 50> kCountries = {{
    {"china", "China"},
    {"united states", "United States"},
    {"USA", "United States"},
    {"US", "United States"},
    {"united kingdom", "United Kingdom"},
    {"UK", "United Kingdom"},
    {"germany", "Germany"},
    {"france", "France"},
    {"japan", "Japan"},
    {"south korea", "South Korea"},
    {"korea", "South Korea"},
    {"india", "India"},
    {"australia", "Australia"},
    {"canada", "Canada"},
    {"brazil", "Brazil"},
    {"italy", "Italy"},
    {"spain", "Spain"},
    {"netherlands", "Netherlands"},
    {"singapore", "Singapore"},
    {"malaysia", "Malaysia"},
    {"indonesia", "Indonesia"},
    {"vietnam", "Vietnam"},
    {"thailand", "Thailand"},
    {"taiwan", "Taiwan"},
    {"hong kong", "Hong Kong"},
    {"pakistan", "Pakistan"},
    {"nigeria", "Nigeria"},
    {"south africa", "South Africa"},
    {"mexico", "Mexico"},
    {"sweden", "Sweden"},
    {"norway", "Norway"},
    {"finland", "Finland"},
    {"denmark", "Denmark"},
    {"switzerland", "Switzerland"},
    {"turkey", "Turkey"},
    {"saudi arabia", "Saudi Arabia"},
    {"new zealand", "New Zealand"},
    {"\xE4\xB8\xAD\xE5\x9B\xBD", "\xE4\xB8\xAD\xE5\x9B\xBD"},  // 中国
    {"\xE7\xBE\x8E\xE5\x9B\xBD", "\xE7\xBE\x8E\xE5\x9B\xBD"},  // 美国
    {"\xE8\x8B\xB1\xE5\x9B\xBD", "\xE8\x8B\xB1\xE5\x9B\xBD"},  // 英国
    {"\xE5\xBE\xB7\xE5\x9B\xBD", "\xE5\xBE\xB7\xE5\x9B\xBD"},  // 德国
    {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
    {"\xE9\x9F\xA9\xE5\x9B\xBD", "\xE9\x9F\xA9\xE5\x9B\xBD"},  // 韩国
    {"\xE5\x8D\xB0\xE5\xBA\xA6", "\xE5\x8D\xB0\xE5\xBA\xA6"},  // 印度
    {"\xE6\xBE\xB3\xE5\xA4\xA7\xE5\x88\xA9\xE4\xBA\x9A",
     "\xE6\xBE\xB3\xE5\xA4\xA7\xE5\x88\xA9\xE4\xBA\x9A"},                              // 澳大利亚
    {"\xE5\x8A\xA0\xE6\x8B\xBF\xE5\xA4\xA7", "\xE5\x8A\xA0\xE6\x8B\xBF\xE5\xA4\xA7"},  // 加拿大
    {"\xE6\x96\xB0\xE5\x8A\xA0\xE5\x9D\xA1", "\xE6\x96\xB0\xE5\x8A\xA0\xE5\x9D\xA1"},  // 新加坡
    {"\xE5\x8F\xB0\xE6\xB9\xBE", "\xE5\x8F\xB0\xE6\xB9\xBE"},                          // 台湾
    {"\xE9\xA6\x99\xE6\xB8\xAF", "\xE9\xA6\x99\xE6\xB8\xAF"},                          // 香港
    {"\xE6\xBE\xB3\xE9\x97\xA8", "\xE6\xBE\xB3\xE9\x97\xA8"},                          // 澳门
}};

constexpr std::array<KnownName, 26> kIndustries = {{
    {"banking", "Banking"},
    {"bank", "Banking"},
    {"healthcare", "Healthcare"},
    {"health care", "Healthcare"},
    {"hospital", "Healthcare"},
    {"manufacturing", "Manufacturing"},
    {"retail", "Retail"},
    {"education", "Education"},
    {"hospitality", "Hospitality"},
    {"tourism", "Tourism"},
    {"financial services", "Financial services"},
    {"fintech", "Financial services"},
    {"e-commerce", "E-commerce"},
    {"insurance", "Insurance"},
    {"energy", "Energy"},
    {"agriculture", "Agriculture"},
    {"public sector", "Public sector"},
    {"\xE9\x93\xB6\xE8\xA1\x8C", "\xE9\x93\xB6\xE8\xA1\x8C\xE4\xB8\x9A"},              // 银行 -> 银行业
    {"\xE5\x8C\xBB\xE7\x96\x97", "\xE5\x8C\xBB\xE7\x96\x97"},                          // 医疗
    {"\xE5\x88\xB6\xE9\x80\xA0", "\xE5\x88\xB6\xE9\x80\xA0\xE4\xB8\x9A"},              // 制造 -> 制造业
    {"\xE9\x9B\xB6\xE5\x94\xAE", "\xE9\x9B\xB6\xE5\x94\xAE\xE4\xB8\x9A"},              // 零售 -> 零售业
    {"\xE6\x95\x99\xE8\x82\xB2", "\xE6\x95\x99\xE8\x82\xB2"},                          // 教育
    {"\xE6\x97\x85\xE6\xB8\xB8", "\xE6\x97\x85\xE6\xB8\xB8\xE4\xB8\x9A"},              // 旅游 -> 旅游业
    {"\xE9\x87\x91\xE8\x9E\x8D", "\xE9\x87\x91\xE8\x9E\x8D"},                          // 金融
    {"\xE7\x94\xB5\xE5\x95\x86", "\xE7\x94\xB5\xE5\xAD\x90\xE5\x95\x86\xE5\x8A\xA1"},  // 电商 -> 电子商务
    {"\xE4\xBF\x9D\xE9\x99\xA9", "\xE4\xBF\x9D\xE9\x99\xA9"},                          // 保险
}};

void addContext(LineReading& reading, string kind, string name, const string& detail) {
  for (const ContextMention& known : reading.contexts) {
    if (known.kind == kind && nameKey(known.name) == nameKey(name)) return;
  }
  reading.contexts.push_back({std::move(kind), std::move(name), detail});
}

// "412 bank employees in China" -> "bank employees"; empty when nothing name-like is left.
string populationIn(string_view line) {
  string text = trimmed(line);
  string folded = library::lowerAscii(text);
  // Counts: "N = 412", "412", "a total of 412".
  string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isDigit(text[i]) || text[i] == '=') continue;
    if (folded.substr(i).starts_with("n =") || folded.substr(i).starts_with("n=")) {
      if (i == 0 || !isAlnum(folded[i - 1])) {
        ++i;
        continue;
      }
    }
    kept.push_back(text[i]);
  }
  text = tidyName(kept);
  if (hasHan(text)) {
    for (const KnownName& country : kCountries) {
      if (country.match.front() & 0x80) {
        for (auto at = text.find(country.match); at != string::npos; at = text.find(country.match)) {
          text.erase(at, country.match.size());
        }
      }
    }
    for (string_view filler :
         {string_view("\xE5\x90\x8D"), string_view("\xE4\xBD\x8D"), string_view("\xE4\xBB\xBD"),
          string_view("\xE5\x85\xB1"), string_view("\xE6\x9D\xA5\xE8\x87\xAA"), string_view("\xE7\x9A\x84"),
          string_view("\xE6\xA0\xB7\xE6\x9C\xAC"), string_view("\xE6\x9C\x89\xE6\x95\x88")}) {
      // 名 位 份 共 来自 的 样本 有效
      for (auto at = text.find(filler); at != string::npos; at = text.find(filler))
        text.erase(at, filler.size());
    }
    text = tidyName(text);
    return codePoints(text) <= 15 && hasLetter(text) ? text : string();
  }
  folded = library::lowerAscii(text);
  std::size_t end = text.size();
  for (string_view stop :
       {string_view(" in "), string_view(" from "), string_view(" across "), string_view(" at "),
        string_view(","), string_view(";"), string_view(" who "), string_view(" (")}) {
    const auto at = folded.find(stop);
    if (at != string::npos && at > 0) end = std::min(end, at);
  }
  text = trimmed(string_view(text).substr(0, end));
  static constexpr std::array<string_view, 9> kLeads = {
      "a total of ", "total of ", "sample of ", "a sample of ", "survey of ", "a ", "an ", "the ", "of "};
  bool changed = true;
  while (changed) {
    changed = false;
    folded = library::lowerAscii(text);
    for (string_view lead : kLeads) {
      if (folded.starts_with(lead)) {
        text = trimmed(string_view(text).substr(lead.size()));
        changed = true;
      }
    }
  }
  text = tidyName(text);
  return isNameSized(text, 5) ? text : string();
}

void readSample(string_view line, LineReading& reading) {
  static constexpr std::array<string_view, 4> kLabels = {"sample", "participants", "respondents",
                                                         "\xE6\xA0\xB7\xE6\x9C\xAC"};  // 样本
  string text(line);
  takeLabel(text, kLabels);
  const string detail = tidyName(line);
  for (string_view country : knownNamesIn(text, kCountries, true))
    addContext(reading, "country", string(country), detail);
  for (string_view industry : knownNamesIn(text, kIndustries, false)) {
    addContext(reading, "industry", string(industry), detail);
  }
  if (string population = populationIn(text); !population.empty()) {
    addContext(reading, "population", population, detail);
  }
}

void readContext(string_view line, LineReading& reading) {
  struct Label {
    string_view word;
    string_view kind;
  };
  static constexpr std::array<Label, 18> kLabels = {{
      {"countries", "country"},
      {"country", "country"},
      {"regions", "region"},
      {"region", "region"},
      {"industries", "industry"},
      {"industry", "industry"},
      {"sector", "industry"},
      {"population", "population"},
      {"participants", "population"},
      {"setting", "setting"},
      {"context", "setting"},
      {"\xE5\x9B\xBD\xE5\xAE\xB6", "country"},                             // 国家
      {"\xE5\x9C\xB0\xE5\x8C\xBA", "region"},                              // 地区
      {"\xE5\x8C\xBA\xE5\x9F\x9F", "region"},                              // 区域
      {"\xE8\xA1\x8C\xE4\xB8\x9A", "industry"},                            // 行业
      {"\xE4\xBA\xA7\xE4\xB8\x9A", "industry"},                            // 产业
      {"\xE7\xA0\x94\xE7\xA9\xB6\xE5\xAF\xB9\xE8\xB1\xA1", "population"},  // 研究对象
      {"\xE6\x83\x85\xE5\xA2\x83", "setting"},                             // 情境
  }};
  const string detail = tidyName(line);
  for (const string& clause : splitAt(line, kClauseSeparators)) {
    string text = clause;
    string kind;
    for (const Label& label : kLabels) {
      std::array<string_view, 1> one = {label.word};
      if (!takeLabel(text, one).empty()) {
        kind = string(label.kind);
        break;
      }
    }
    static constexpr std::array<string_view, 5> kNames = {",", "\xEF\xBC\x8C", "\xE3\x80\x81", " and ", "/"};
    for (const string& piece : splitAt(text, kNames)) {
      const string name = tidyName(piece);
      if (!kind.empty()) {
        if (isNameSized(name, 6)) addContext(reading, kind, name, detail);
        continue;
      }
      const auto countries = knownNamesIn(name, kCountries, true);
      const auto industries = knownNamesIn(name, kIndustries, false);
      for (string_view country : countries) addContext(reading, "country", string(country), detail);
      for (string_view industry : industries) addContext(reading, "industry", string(industry), detail);
      if (countries.empty() && industries.empty() && isNameSized(name, 5)) {
        addContext(reading, "setting", name, detail);
      }
    }
  }
}

string findingOutcome(string_view fieldKey, string_view folded) {
  if (fieldKey == "nonSignificantFindings" || saysNonSignificant(folded)) return "non_significant";
  static constexpr std::array<string_view, 10> kContradictory = {
      "contrary to",
      "contradict",
      "opposite",
      "inconsistent with",
      "unexpectedly",
      "surprisingly",
      "\xE7\x9B\xB8\xE5\x8F\x8D",
      "\xE7\x9F\x9B\xE7\x9B\xBE",
      "\xE4\xB8\x8D\xE4\xB8\x80\xE8\x87\xB4",
      "\xE5\x87\xBA\xE4\xB9\x8E\xE6\x84\x8F\xE6\x96\x99"};  // 相反 矛盾 不一致 出乎意料
  static constexpr std::array<string_view, 10> kQualitative = {
      "interview",
      "theme",
      "qualitative",
      "participants described",
      "participants reported",
      "narrative",
      "\xE8\xAE\xBF\xE8\xB0\x88",
      "\xE4\xB8\xBB\xE9\xA2\x98",
      "\xE8\xB4\xA8\xE6\x80\xA7",
      "\xE5\xAE\x9A\xE6\x80\xA7"};  // 访谈 主题 质性 定性
  if (containsAny(folded, kContradictory)) return "contradictory";
  if (containsAny(folded, kQualitative)) return "qualitative";
  return "supported";
}

// "H1 and H3 were supported, while H2 was not": each clause gives its codes its own outcome.
std::vector<HypothesisResult> hypothesisResults(string_view line) {
  std::vector<HypothesisResult> results;
  static constexpr std::array<string_view, 8> kClauses = {
      ",", ";", "\xEF\xBC\x8C", "\xEF\xBC\x9B", " while ", " whereas ", " but ", "\xE8\x80\x8C"};  // 而
  for (const string& clause : splitAt(line, kClauses)) {
    const string folded = library::lowerAscii(clause);
    const std::vector<string> codes = codesIn(folded);
    if (codes.empty()) continue;
    string significance;
    if (saysNonSignificant(folded) || hasToken(folded, "not") || hasToken(folded, "rejected")) {
      significance = "non_significant";
    } else if (containsAny(folded, kSignificantEnglish) || containsAny(folded, kSignificantChinese)) {
      significance = "significant";
    } else {
      continue;
    }
    for (const string& code : codes) results.push_back({code, significance});
  }
  return results;
}

// The ends of each relationship as variables of the paper, with the roles the relationship gives them.
void addRelationshipRoles(const std::vector<RelationshipMention>& relationships, LineReading& reading) {
  const auto add = [&](const string& name, const string& role) {
    for (const VariableMention& known : reading.variables) {
      if (known.role == role && nameKey(known.name) == nameKey(name)) return;
    }
    reading.variables.push_back({name, {}, role, {}, {}});
  };
  for (const RelationshipMention& r : relationships) {
    if (r.type == "moderated_path") {
      add(r.from, "iv");
      add(r.to, "dv");
    } else if (r.type == "moderation") {
      add(r.from, "moderator");
      add(r.to, "dv");
    } else if (r.type == "mediation") {
      // X -> M and M -> Y: the mediator is the end both rows share.
      const bool fromIsMediator =
          std::any_of(relationships.begin(), relationships.end(), [&](const auto& other) {
            return other.type == "mediation" && nameKey(other.to) == nameKey(r.from);
          });
      add(r.from, fromIsMediator ? "mediator" : "iv");
      if (!fromIsMediator)
        add(r.to, "mediator");
      else
        add(r.to, "dv");
    } else if (r.type == "association") {
      add(r.from, "other");
      add(r.to, "other");
    } else {
      add(r.from, "iv");
      add(r.to, "dv");
    }
  }
}

}  // namespace

std::vector<CardLine> splitCardLines(std::string_view fieldText) {
  std::vector<CardLine> lines;
  std::size_t start = 0;
  while (start <= fieldText.size()) {
    std::size_t end = fieldText.find('\n', start);
    if (end == string_view::npos) end = fieldText.size();
    string_view raw = trimWhiteSpace(fieldText.substr(start, end - start));
    start = end + 1;
    CardLine line;
    for (string_view bullet : {string_view("\xE2\x80\xA2"), string_view("\xC2\xB7"), string_view("- "),
                               string_view("* "), string_view("\xE2\x80\x93 ")}) {
      if (raw.starts_with(bullet)) {
        raw = trimWhiteSpace(raw.substr(bullet.size()));
        break;
      }
    }
    // "1. ", "2) "
    std::size_t digits = 0;
    while (digits < raw.size() && isDigit(raw[digits])) ++digits;
    if (digits > 0 && digits <= 2 && digits + 1 < raw.size() && (raw[digits] == '.' || raw[digits] == ')') &&
        raw[digits + 1] == ' ') {
      raw = trimWhiteSpace(raw.substr(digits + 2));
    }
    if (raw.starts_with(kAiInferenceMarker)) {
      line.inferred = true;
      raw = trimWhiteSpace(raw.substr(kAiInferenceMarker.size()));
    }
    line.text = string(raw);
    if (!line.text.empty()) lines.push_back(std::move(line));
    if (end == fieldText.size()) break;
  }
  return lines;
}

namespace {

// With the moderated paths ("moderated_path"), whose ends only take roles.
std::vector<RelationshipMention> relationshipsWithPaths(std::string_view text) {
  string line = trimmed(text);
  const string code = takeHypothesisCode(line);
  std::vector<RelationshipMention> found = hasHan(line) ? readChinese(line) : readEnglish(line);
  for (RelationshipMention& r : found) r.hypothesisCode = code;
  return found;
}

}  // namespace

std::vector<RelationshipMention> readRelationships(std::string_view text) {
  std::vector<RelationshipMention> found = relationshipsWithPaths(text);
  std::erase_if(found, [](const RelationshipMention& r) { return r.type == "moderated_path"; });
  return found;
}

LineReading readCardLine(std::string_view fieldKey, std::string_view line) {
  LineReading reading;
  if (fieldKey == "theories") {
    readTheories(line, reading);
  } else if (fieldKey == "variables") {
    readVariables(trimmed(line), reading);
  } else if (fieldKey == "methodology") {
    readMethods(line, "design", reading);
  } else if (fieldKey == "analysisMethods") {
    readMethods(line, "analysis", reading);
  } else if (fieldKey == "sample") {
    readSample(line, reading);
  } else if (fieldKey == "context") {
    readContext(line, reading);
  } else if (fieldKey == "hypotheses") {
    reading.relationships = relationshipsWithPaths(line);
    // A hypothesis that says "significant" states what it expects; only a reported result counts.
    const string folded = library::lowerAscii(line);
    static constexpr std::array<string_view, 9> kResults = {
        "supported",
        "confirmed",
        "p < ",
        "p<",
        "p = ",
        "rejected",
        "\xE5\xBE\x97\xE5\x88\xB0\xE6\x94\xAF\xE6\x8C\x81",   // 得到支持
        "\xE6\x88\x90\xE7\xAB\x8B",                           // 成立
        "\xE8\x8E\xB7\xE5\xBE\x97\xE6\x94\xAF\xE6\x8C\x81"};  // 获得支持
    for (RelationshipMention& r : reading.relationships) {
      if (r.significance == "significant" && !containsAny(folded, kResults)) r.significance = "not_reported";
    }
    addRelationshipRoles(reading.relationships, reading);
  } else if (fieldKey == "keyFindings" || fieldKey == "nonSignificantFindings") {
    const string folded = library::lowerAscii(line);
    reading.results = hypothesisResults(line);
    // "H1 was supported" reports on a hypothesis; it is not a finding of its own.
    reading.relationships = relationshipsWithPaths(line);
    const bool onlyResults =
        !reading.results.empty() && countWords(line) <= 12 && reading.relationships.empty();
    if (!onlyResults) reading.findings.push_back({tidyName(line), findingOutcome(fieldKey, folded)});
    for (RelationshipMention& r : reading.relationships) {
      if (r.type == "moderated_path") continue;
      if (fieldKey == "nonSignificantFindings")
        r.significance = "non_significant";
      else if (r.significance == "not_reported")
        r.significance = "significant";
    }
    addRelationshipRoles(reading.relationships, reading);
  }
  // The moderated path only gave its ends their roles.
  std::erase_if(reading.relationships,
                [](const RelationshipMention& r) { return r.type == "moderated_path"; });
  return reading;
}

}  // namespace quorvel::intelligence
