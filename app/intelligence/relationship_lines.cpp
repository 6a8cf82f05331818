// Relationships between variables read from hypothesis and finding lines, in English and Chinese, with
// their hypothesis codes, direction and significance.
#include "app/intelligence/relationship_lines.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "app/intelligence/line_text.h"

namespace quorvel::intelligence::relationship_lines {

using namespace line_text;

// ---- hypothesis codes --------------------------------------------------------------------------------

// Reads "H1", "H2a", "Hypothesis 3", "假设4" at `at` of `folded`; returns the code and where it ends.
std::optional<std::pair<string, std::size_t>> codeAt(string_view folded, std::size_t at) {
  // `folded` must already be in lower case, since the tests below know no capitals. `at` stays on
  // the start of the code for the boundary test, while `i` moves on through it.
  std::size_t i = at;
  // The full word has to be tried before the bare letter: the 'h' branch would also match
  // "hypothesis 3", step one byte and then find 'y' where it needs a digit.
  if (folded.substr(i).starts_with("hypothesis")) {
    i += 10;
  } else if (folded.substr(i).starts_with("\xE5\x81\x87\xE8\xAE\xBE")) {  // 假设
    // Two characters of three UTF-8 bytes each.
    i += 6;
  } else if (i < folded.size() && folded[i] == 'h') {
    ++i;
  } else {
    return std::nullopt;
  }
  // An 'h' inside a word opens no code: in "path2" it follows the letter 't'. The Chinese form
  // needs no such test, as Chinese puts no space before a word.
  if (at > 0 && folded[at] == 'h' && isAlnum(folded[at - 1])) return std::nullopt;
  while (i < folded.size() && folded[i] == ' ') ++i;
  // Spaces between the word and its number are skipped by now, so "hypothesis 3" and "h3" meet
  // here on the same digit.
  const std::size_t digits = i;
  while (i < folded.size() && isDigit(folded[i])) ++i;
  // One to three digits make a number. "h2020" has four and is refused, as is an 'h' with no digit
  // after it.
  if (i == digits || i - digits > 3) return std::nullopt;
  // The three spellings end in one form, so "Hypothesis 4", "h4" and "假设4" all give "H4" and can
  // be compared as strings.
  string code = "H" + string(folded.substr(digits, i - digits));
  // A letter from a to f belongs to the code if it ends the word: "h2a" gives "H2a". In "h2ab" the
  // letter is left where it is, and the test further down then refuses the whole code.
  if (i < folded.size() && folded[i] >= 'a' && folded[i] <= 'f' &&
      (i + 1 >= folded.size() || !isAlnum(folded[i + 1]))) {
    code.push_back(folded[i]);
    ++i;
  }
  // Digits that run on into a word are no code, as in "h1st".
  if (i < folded.size() && isAlnum(folded[i])) return std::nullopt;
  // The second value is the offset just past the code, counted from the start of `folded` and not
  // from `at`.
  return std::make_pair(code, i);
}

// Takes the code a line opens with ("H1: ...", "(H2a) ...", "假设1：...") off the line.
string takeHypothesisCode(string& line) {
  // The code is looked up in the folded copy but cut from `line` at the same offset, which holds
  // as long as folding keeps the byte length.
  const string folded = library::lowerAscii(line);
  std::size_t start = 0;
  // With an opening bracket the code starts one byte later. `start` also serves below as the sign
  // that the line had a bracket.
  if (folded.starts_with("(") || folded.starts_with("[")) start = 1;
  const auto code = codeAt(folded, start);
  // On this and the other empty return the line is left exactly as it came in.
  if (!code) return {};
  string_view rest = string_view(line).substr(code->second);
  for (string_view mark : {string_view(")"), string_view("]")}) {
    if (rest.starts_with(mark)) rest.remove_prefix(mark.size());
  }
  rest = trimWhiteSpace(rest);
  // A code in brackets may go without a separator, as in "(H2a) Trust increases usage"; a bare one
  // needs it.
  bool separated = false;
  for (string_view sep : {string_view(":"), string_view("\xEF\xBC\x9A"), string_view("."), string_view(")"),
                          string_view("\xE3\x80\x81"), string_view("-"), string_view("\xE2\x80\x93"),
                          string_view("\xE2\x80\x94")}) {
    // One separator is taken and the loop ends, so a second mark after it stays part of the text.
    if (rest.starts_with(sep)) {
      rest.remove_prefix(sep.size());
      separated = true;
      break;
    }
  }
  // "H1 positively affects" is too loose to trust; a code needs its colon, full stop or bracket.
  if (!separated && start == 0) return {};
  // `rest` is a view into `line`. `trimmed` builds a new string from it before the assignment
  // overwrites the text it looks at.
  line = trimmed(rest);
  return code->first;
}

// Every hypothesis code named anywhere in the text.
std::vector<string> codesIn(string_view folded) {
  std::vector<string> codes;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // A cheap filter: a code can begin with 'h' or with the first byte of 假. Other characters that
    // share this byte reach codeAt, which turns them down.
    if (folded[i] != 'h' && folded[i] != '\xE5') continue;
    if (auto code = codeAt(folded, i)) {
      // A code named twice is kept once, at the place of its first mention.
      if (std::find(codes.begin(), codes.end(), code->first) == codes.end()) codes.push_back(code->first);
      // The loop's own increment then lands just past the code. A code is at least two bytes long,
      // so the scan moves forward.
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
// The Chinese phrases are matched as UTF-8 byte sequences anywhere in the line. Several of them
// stand again in kNoEffectChinese, because they deny the effect as well as its test.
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
// 不显著 alone speaks of the test and is missing here. Followed by 影响 it denies the effect, and the
// direction then becomes "none".
constexpr std::array<string_view, 7> kNoEffectChinese = {
    "\xE6\xB2\xA1\xE6\x9C\x89\xE6\x98\xBE\xE8\x91\x97",               // 没有显著
    "\xE6\x97\xA0\xE6\x98\xBE\xE8\x91\x97",                           // 无显著
    "\xE4\xB8\x8D\xE5\xAD\x98\xE5\x9C\xA8\xE6\x98\xBE\xE8\x91\x97",   // 不存在显著
    "\xE6\xB2\xA1\xE6\x9C\x89\xE5\xBD\xB1\xE5\x93\x8D",               // 没有影响
    "\xE6\x97\xA0\xE5\xBD\xB1\xE5\x93\x8D",                           // 无影响
    "\xE4\xB8\x8D\xE6\x98\xBE\xE8\x91\x97\xE5\xBD\xB1\xE5\x93\x8D",   // 不显著影响
    "\xE6\x9C\xAA\xE6\x98\xBE\xE8\x91\x97\xE5\xBD\xB1\xE5\x93\x8D"};  // 未显著影响
// These words also sit inside their own denials: "supported" in "not supported", "significant" in
// "insignificant". They mean something only after the non-significant phrases have been ruled out.
// The number after "p < " is not read.
constexpr std::array<string_view, 5> kSignificantEnglish = {"supported", "significant", "p < ", "p<",
                                                            "confirmed"};
// 成立 is part of 不成立 and 显著 part of 不显著, so this list depends on the same order of tests as the
// English one.
constexpr std::array<string_view, 4> kSignificantChinese = {
    "\xE5\xBE\x97\xE5\x88\xB0\xE6\x94\xAF\xE6\x8C\x81",  // 得到支持
    "\xE6\x88\x90\xE7\xAB\x8B",                          // 成立
    "\xE8\x8E\xB7\xE5\xBE\x97\xE6\x94\xAF\xE6\x8C\x81",  // 获得支持
    "\xE6\x98\xBE\xE8\x91\x97"};                         // 显著

// Shared by significance and direction, so a line such as "Trust does not affect usage" comes out
// as "non_significant" and "none" together.
bool deniesEffect(string_view folded) {
  return containsAny(folded, kNoEffectEnglish) || containsAny(folded, kNoEffectChinese);
}

// True for "not significant" as well, since that phrase contains "significant". A caller that
// needs a clear answer has to ask saysNonSignificant first.
bool saysSignificant(string_view folded) {
  return containsAny(folded, kSignificantEnglish) || containsAny(folded, kSignificantChinese);
}

// A denied effect counts as non-significant even when the line mentions no test.
bool saysNonSignificant(string_view folded) {
  return containsAny(folded, kNonSignificantEnglish) || containsAny(folded, kNonSignificantChinese) ||
         deniesEffect(folded);
}

// "significant", "non_significant" or "not_reported", from what the line says of its test.
string significanceOf(string_view folded) {
  // Denials go first. With the order reversed, "H2 was not supported" would match "supported" and
  // be reported as significant.
  if (saysNonSignificant(folded)) return "non_significant";
  if (containsAny(folded, kSignificantEnglish) || containsAny(folded, kSignificantChinese))
    return "significant";
  // A plain hypothesis such as "Trust increases usage" ends here, as it makes no statement about a
  // test.
  return "not_reported";
}

constexpr std::array<string_view, 3> kPositiveEnglish = {"positively", "positive", "positive effect"};
constexpr std::array<string_view, 4> kNegativeEnglish = {"negatively", "negative", "inversely", "adversely"};
// Searched as substrings and not as tokens, because Chinese text has no spaces to mark where a
// word begins.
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
  // A denial outranks the direction words: 信任对使用没有显著正向影响 holds 正向 but gives "none".
  if (deniesEffect(folded)) return "none";
  const bool positive = hasAnyToken(folded, kPositiveEnglish) || containsAny(folded, kPositiveChinese);
  const bool negative = hasAnyToken(folded, kNegativeEnglish) || containsAny(folded, kNegativeChinese);
  // The words are looked for in the whole line, so one clause with "positively" and another with
  // "negatively" make it "mixed".
  if (positive && negative) return "mixed";
  if (positive) return "positive";
  if (negative) return "negative";
  // The verb's own direction counts when the line has no direction word. "Trust increases usage"
  // gives "positive" from the hint; "trust affects usage" has an empty hint and gives "unknown".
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

// Takes one word off per pass and starts again, as qualifiers can come in any order: "the higher
// levels of trust" becomes "higher levels of trust", "levels of trust" and then "trust".
string stripWordsAtStart(string text) {
  bool changed = true;
  while (changed) {
    changed = false;
    // Folded afresh in each pass, because `text` was shortened in the one before and the old copy
    // no longer lines up with it.
    const string folded = library::lowerAscii(text);
    for (string_view word : kLeadingWords) {
      // The size test keeps the index after the word in range and leaves a phrase that consists of
      // nothing but the word. The space test keeps "another" from losing its "an".
      if (folded.size() > word.size() && folded.starts_with(word) && folded[word.size()] == ' ') {
        text = trimmed(string_view(text).substr(word.size()));
        changed = true;
        break;
      }
    }
  }
  return text;
}

// The same loop from the other end: "trust will significantly" becomes "trust will" and then
// "trust".
string stripWordsAtEnd(string text) {
  bool changed = true;
  while (changed) {
    changed = false;
    const string folded = library::lowerAscii(text);
    for (string_view word : kTrailingWords) {
      // The space in front shows that a whole word ends the text, so "cannot" does not lose its
      // "not".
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
  // Cuts from the left first, then strips words: "As expected, we find that trust will" becomes
  // "trust will" after " that ", and "trust" at the end.
  string text = trimmed(before);
  const string folded = library::lowerAscii(text);
  // The last " that " is used, so nested openings go together. The 6 is its length with both
  // spaces.
  if (const auto that = folded.rfind(" that "); that != string::npos)
    text = trimmed(string_view(text).substr(that + 6));
  // "Contrary to H2, risk increased ...": the subject is the last clause.
  for (string_view comma : {string_view(", "), string_view("; ")}) {
    // Searched in `text` itself, since `folded` may no longer match it after the cut above. The
    // comma is cut before the semicolon is looked for.
    if (const auto at = text.rfind(comma); at != string::npos)
      text = trimmed(string_view(text).substr(at + comma.size()));
  }
  // Auxiliaries go from the end before articles and qualifiers go from the start; tidyName sees
  // what is left.
  return tidyName(stripWordsAtStart(stripWordsAtEnd(text)));
}

// The object of a relationship: what follows the verb, up to the first clause boundary.
string objectPhrase(string_view after) {
  // Trimming comes first so that offset 0 below is the first character of the name and not a
  // space.
  string text = trimmed(after);
  const string folded = library::lowerAscii(text);
  std::size_t end = text.size();
  // The earliest boundary wins, whatever its place in the table. In "usage among students, but not
  // staff" the hit for " among " lies before the comma, which leaves "usage".
  for (string_view stop : kObjectEnds) {
    const auto at = folded.find(stop);
    // A boundary at the very start is passed over, because cutting there would leave no object.
    if (at != string::npos && at > 0) end = std::min(end, at);
  }
  text = trimmed(string_view(text).substr(0, end));
  // The table knows a full stop followed by a space. One that ends the text has no space after it
  // and is removed here.
  if (text.ends_with(".")) text.pop_back();
  // An adverb may also follow the object: "usage significantly" becomes "usage".
  text = stripWordsAtEnd(text);
  return tidyName(stripWordsAtStart(text));
}

// The gate for each mention the readers report. Comparing name keys keeps a variable from being
// related to itself when its two spellings share a key.
bool plausibleEnds(const string& from, const string& to) {
  return isNameSized(from) && isNameSized(to) && nameKey(from) != nameKey(to);
}

// "the relationship between Y and Z" / "the effect of Y on Z" -> {Y, Z}; empty when the phrase is neither.
std::optional<std::pair<string, string>> pathBetween(string_view phrase) {
  // `text` and `folded` are cut together in the steps below, so that an offset found in one also
  // fits the other. The ends returned may still be unusable as names; callers test them with
  // plausibleEnds.
  string text = trimmed(phrase);
  string folded = library::lowerAscii(text);
  for (string_view noun : {string_view("the "), string_view("a ")}) {
    if (folded.starts_with(noun)) {
      text = trimmed(string_view(text).substr(noun.size()));
      folded = library::lowerAscii(text);
    }
  }
  // One pass in the listed order, so "positive direct effect" loses both words before the noun is
  // looked for.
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
  // Longer nouns stand before those they begin with. If "effect" came before "effects", it would
  // match "effects of" and leave "s of", which is neither "of" nor "between".
  for (string_view noun : kNouns) {
    if (!folded.starts_with(noun)) continue;
    string_view rest = trimWhiteSpace(string_view(text).substr(noun.size()));
    const string restFolded = library::lowerAscii(rest);
    const bool between = restFolded.starts_with("between ");
    const bool of = restFolded.starts_with("of ");
    // The noun without "between" or "of" names no two ends, as in "effect on usage", and later
    // nouns are not tried.
    if (!between && !of) return std::nullopt;
    // The lengths of "between " and "of ", each with its space.
    const std::size_t skip = between ? 8 : 3;
    const string_view inner = rest.substr(skip);
    const string innerFolded = restFolded.substr(skip);
    // The first joining word splits the phrase. For "the effect of trust on usage", `inner` is
    // "trust on usage" and the split is at 5.
    const auto split = innerFolded.find(between ? " and " : " on ");
    if (split == string::npos) return std::nullopt;
    // The second end starts after " and " (5 bytes) or " on " (4 bytes): in "trust on usage" that
    // is 5 + 4 = 9, the start of "usage".
    return std::make_pair(objectPhrase(inner.substr(0, split)),
                          objectPhrase(inner.substr(split + (between ? 5 : 4))));
  }
  return std::nullopt;
}

// One row of the verb table: what to look for in the folded line and what to report when it is
// found.
struct Verb {
  // In lower case, as it is compared with folded text.
  string_view text;
  // Empty for verbs such as "affects", where the direction has to come from other words in the
  // line.
  string_view direction;  // what the verb says by itself
  // "direct" or "association", passed on unchanged as the type of the mention.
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
// The space on both sides keeps "has" from matching inside another word, and the position found is
// where the subject ends.
constexpr std::array<string_view, 11> kEffectAuxiliaries = {" has ",    " have ",    " had ",     " exerts ",
                                                            " exert ",  " exerted ", " shows ",   " show ",
                                                            " showed ", " yields ",  " produces "};

// Returns a view into `folded`, which must outlive it. At the end of the text the view is empty,
// and the caller treats that as no word.
string_view nextWord(string_view folded, std::size_t from) {
  while (from < folded.size() && folded[from] == ' ') ++from;
  std::size_t end = from;
  while (end < folded.size() && folded[end] != ' ' && folded[end] != ',' && folded[end] != '.') ++end;
  return folded.substr(from, end - from);
}

// Tells whether the word after a supposed verb shows that it was really a noun. A single word is
// compared with whole table entries, so phrases such as "leads to" cannot match here.
bool isVerbOrAdverb(string_view word) {
  if (std::any_of(kVerbs.begin(), kVerbs.end(), [&](const Verb& v) { return v.text == word; })) return true;
  static constexpr std::array<string_view, 19> kFollowers = {
      "positively", "negatively", "significantly", "strongly", "directly",  "will", "would",
      "may",        "can",        "does",          "do",       "has",       "have", "had",
      "is",         "are",        "was",           "were",     "indirectly"};
  return std::find(kFollowers.begin(), kFollowers.end(), word) != kFollowers.end();
}

// A mediation is stored as two links, x to m and m to y, with the same direction and significance.
// For trust, satisfaction and loyalty these are trust to satisfaction and satisfaction to loyalty.
void addMediation(std::vector<RelationshipMention>& out, const string& x, const string& m, const string& y,
                  const string& direction, const string& significance) {
  // The three names must differ pairwise. One failed pair drops both links, so half a mediation is
  // not reported.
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

// Forms are tried from the most specific to the loosest: moderation, mediation, then a plain
// effect or association. The order matters, as "Age moderates the effect of trust on usage" also
// contains wording of a plain effect. An empty result means that nothing usable was read.
std::vector<RelationshipMention> readEnglish(string_view line) {
  std::vector<RelationshipMention> out;
  // Offsets are found in `folded` and applied to `line`, so names keep the capitals of the source.
  const string folded = library::lowerAscii(line);
  // Read once from the whole line and shared by the mentions made from it, apart from the
  // moderated path.
  const string significance = significanceOf(folded);

  // Moderation, active ("X moderates the effect of Y on Z") and passive ("... is moderated by X").
  for (string_view passive : {string_view(" is moderated by "), string_view(" are moderated by "),
                              string_view(" was moderated by "), string_view(" were moderated by ")}) {
    if (const auto at = folded.find(passive); at != string::npos) {
      // In "The effect of trust on usage is moderated by age" the path stands before the phrase
      // and the moderator after it.
      const auto path = pathBetween(line.substr(0, at));
      const string moderator = objectPhrase(line.substr(at + passive.size()));
      // If an end is unusable, the next passive phrase is tried and after that the active forms.
      if (path && plausibleEnds(moderator, path->second) && plausibleEnds(path->first, path->second)) {
        // A moderation points from the moderator to the outcome: here age to usage.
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
  // Rows are tried in table order and not by their position in the line, so the two-word forms are
  // seen before plain "moderates".
  for (const auto& [verb, hint] : kModerators) {
    const auto at = findToken(folded, verb);
    if (at == string::npos) continue;
    const auto path = pathBetween(line.substr(at + verb.size()));
    // The "moderat" verbs state a moderation by themselves. The others, such as "strengthens" or
    // "weakens", do so when an effect of Y on Z follows; "Training strengthens trust" goes on to
    // the plain verbs below.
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
      // Returns even when the ends were refused, so that a moderation is not read again as a plain
      // effect.
      return out;
    }
    // With a "moderat" verb and no path, the target is what follows the verb: "Age moderates
    // usage" gives age to usage.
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
      // Without a readable path in front, control goes on to the active verbs. With one, the line
      // is finished here, whether or not addMediation accepted the names.
      if (const auto path = pathBetween(line.substr(0, at))) {
        addMediation(out, path->first, objectPhrase(line.substr(at + passive.size())), path->second,
                     directionOf(folded, ""), significance);
        return out;
      }
    }
  }
  // For "Satisfaction mediates the effect of trust on loyalty" the subject becomes the middle of
  // the chain, and the path gives its two ends.
  for (string_view verb : {string_view("mediates"), string_view("mediate"), string_view("mediated")}) {
    const auto at = findToken(folded, verb);
    if (at == string::npos) continue;
    if (const auto path = pathBetween(line.substr(at + verb.size()))) {
      addMediation(out, path->first, mediatorName(subjectPhrase(line.substr(0, at))), path->second,
                   directionOf(folded, ""), significance);
    }
    // A line with a mediation verb stops here even if no path was read, which keeps it away from
    // the looser search below.
    return out;
  }

  // A direct effect or an association. The earliest verb wins: "Trust increases usage, which reduces
  // churn" is about trust and usage.
  std::size_t bestAt = string::npos;
  // The values from here to `type` belong to the best match so far. They are set together with
  // `bestAt` and have a meaning once it is no longer npos.
  std::size_t objectAt = 0;
  std::size_t subjectEnd = 0;
  string_view hint;
  string_view type = "direct";
  for (string_view noun : kEffectNouns) {
    const auto at = folded.find(noun);
    // npos is the largest value of its type, so the first hit passes as smaller and later ones
    // must lie further left.
    if (at == string::npos || at >= bestAt) continue;
    std::size_t aux = string::npos;
    for (string_view auxiliary : kEffectAuxiliaries) {
      const auto found = folded.rfind(auxiliary, at);
      // The auxiliary nearest to the noun is wanted: rfind looks back from the noun, and the
      // largest position is kept.
      if (found != string::npos && (aux == string::npos || found > aux)) aux = found;
    }
    // Without an auxiliary before it the noun makes no statement, as in "the effect on usage".
    if (aux == string::npos) continue;
    bestAt = at;
    subjectEnd = aux;
    // In "trust has a positive effect on usage" the subject ends at 5, the noun is found at 20 and
    // is 11 bytes long, so the object starts at 31.
    objectAt = at + noun.size();
    // A noun has no direction of its own; "positive" or "negative" in the line supplies it.
    hint = "";
    type = noun.find("association") != string_view::npos || noun.find("relationship") != string_view::npos
               ? "association"
               : "direct";
  }
  // Verbs compete with the noun match above on the same `bestAt`. At an equal position the earlier
  // row keeps its place, as the comparison is strict.
  for (const Verb& verb : kVerbs) {
    std::size_t at = findToken(folded, verb.text);
    // "the impact of AI affects ...": a verb's word used as a noun is no verb.
    while (at != string::npos && (folded.substr(at + verb.text.size()).starts_with(" of ") ||
                                  (at >= 4 && folded.substr(at - 4, 4) == "the ") ||
                                  (at >= 2 && folded.substr(at - 2, 2) == "a "))) {
      // A later use of the same word may still be the verb: in "the influence of peers can
      // influence usage" the first hit is skipped and the second is taken.
      at = findToken(folded, verb.text, at + 1);
    }
    // A verb at offset 0 has no subject before it.
    if (at == string::npos || at == 0 || at >= bestAt) continue;
    // "Social influence increases usage": a verb's word followed by a verb or adverb is the subject's noun.
    if (const string_view next = nextWord(folded, at + verb.text.size());
        !next.empty() && isVerbOrAdverb(next)) {
      // Drops this row and goes on: in the example "increases" has a row of its own and is picked
      // up when the loop gets there.
      continue;
    }
    bestAt = at;
    // Auxiliaries may still stand before the verb; subjectPhrase removes them, so "trust will"
    // becomes "trust".
    subjectEnd = at;
    objectAt = at + verb.text.size();
    hint = verb.direction;
    type = verb.type;
  }
  if (bestAt == string::npos) return out;

  const string subject = subjectPhrase(line.substr(0, subjectEnd));
  string_view objectText = line.substr(objectAt);
  // Folded anew from the object text, so the offsets below count from its start and not from the
  // start of the line.
  const string objectFolded = library::lowerAscii(objectText);
  // "X affects Y through M": a mediation by M.
  for (string_view through : {string_view(" through "), string_view(" via "), string_view(" by way of ")}) {
    if (const auto at = objectFolded.find(through); at != string::npos) {
      // The mediator stands last in the sentence but goes in the middle: "Trust affects loyalty
      // through satisfaction" gives trust, satisfaction, loyalty.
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
// Opens the frame "X在Y对Z的影响中", where the moderator or mediator stands before it.
constexpr string_view kAt = "\xE5\x9C\xA8";                      // 在
constexpr string_view kModerate = "\xE8\xB0\x83\xE8\x8A\x82";    // 调节
constexpr string_view kMediate = "\xE4\xB8\xAD\xE4\xBB\x8B";     // 中介
constexpr string_view kThrough = "\xE9\x80\x9A\xE8\xBF\x87";     // 通过
// Also the end of 正相关 and 负相关, so a match may leave the sign character on the name before it;
// readChinese takes that off.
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
// chineseObject applies these one after another, each to what the last cut left. The order
// therefore does not decide where the object ends as long as one of them lies inside it.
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
// Marks that close the object's clause; the one that comes first in the text decides.
constexpr std::array<string_view, 10> kChineseStops = {
    "\xE3\x80\x82", "\xEF\xBC\x8C", "\xEF\xBC\x9B", ",", ";", "(", "\xEF\xBC\x88", "\xEF\xBC\x9A", ":", "."};

// Repeats until a pass changes nothing, because modifiers pile up in any order. 信任将显著正向 loses 正向
// in the first pass, 显著 and then 将 in the second, and leaves 信任.
string stripChinese(string text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    text = trimmed(text);
    for (string_view word : kChineseTrailingModifiers) {
      // A text that is nothing but the modifier is kept, so stripping does not empty a name. Whole
      // UTF-8 sequences are compared, which means that no character is cut in half.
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
  // Stops are applied first, then the clause endings, then a bare 影响, and the modifiers last:
  // 使用有显著影响 is cut to 使用有显著 and stripped to 使用.
  std::size_t end = text.size();
  for (string_view stop : kChineseStops)
    end = std::min(end, text.find(stop) == string_view::npos ? end : text.find(stop));
  string object(text.substr(0, end));
  for (string_view tail : kChineseObjectEnds) {
    // An ending at offset 0 is ignored, as cutting there would leave no name.
    if (const auto at = object.find(tail); at != string::npos && at > 0) object.resize(at);
  }
  if (const auto at = object.find(kInfluence); at != string::npos && at > 0) object.resize(at);
  return stripChinese(object);
}

// "Y对Z的影响" / "Y与Z之间" -> {Y, Z}.
std::optional<std::pair<string, string>> chinesePath(string_view text) {
  // 对 is tried before 与, so that in 信任与满意对忠诚的影响 the split falls before 忠诚 and 信任与满意 stays together
  // as the first end.
  for (string_view joint : {kTowards, kWith}) {
    const auto at = text.find(joint);
    if (at == string_view::npos || at == 0) continue;
    string first = stripChinese(string(text.substr(0, at)));
    string second = chineseObject(text.substr(at + joint.size()));
    // If an end comes out empty, the other joint gets its turn.
    if (!first.empty() && !second.empty()) return std::make_pair(first, second);
  }
  return std::nullopt;
}

// As in English, the specific forms come first: moderation, mediation, 通过, 影响, 相关, then single
// verbs. A line with 调节 or 中介 after its first character yields that form or nothing, since 影响
// usually stands in it too and would be misread as a direct effect.
std::vector<RelationshipMention> readChinese(string_view line) {
  std::vector<RelationshipMention> out;
  // Used for significance and direction. The Chinese keywords are looked up in `line` itself, as
  // they have no case.
  const string folded = library::lowerAscii(line);
  const string significance = significanceOf(folded);
  const string direction = directionOf(folded, "");

  if (const auto at = line.find(kModerate); at != string_view::npos) {
    // "X在Y对Z的影响中起调节作用" or "X调节Y对Z的影响". The last 在 before the verb: 潜在 may open a name.
    const auto in = at == 0 ? string_view::npos : line.rfind(kAt, at - 1);
    string moderator;
    std::optional<std::pair<string, string>> path;
    // The frame with 在: 年龄在信任对使用的影响中起调节作用 gives 年龄 as the moderator, and the text between 在 and 调节
    // gives the path from 信任 to 使用.
    if (in != string_view::npos && in < at && in > 0) {
      moderator = stripChinese(string(line.substr(0, in)));
      path = chinesePath(line.substr(in + kAt.size(), at - in - kAt.size()));
    } else {
      // Without 在 the verb itself separates the two: 年龄调节信任对使用的影响 has the moderator before it and
      // the path after it.
      moderator = stripChinese(string(line.substr(0, at)));
      path = chinesePath(line.substr(at + kModerate.size()));
    }
    if (path && plausibleEnds(moderator, path->second) && plausibleEnds(path->first, path->second)) {
      out.push_back({moderator, path->second, "moderation", direction, significance, {}});
      // The line's direction and significance describe the moderator, so the moderated path is
      // marked "unknown" and "not_reported".
      out.push_back({path->first, path->second, "moderated_path", "unknown", "not_reported", {}});
    }
    return out;
  }
  if (const auto at = line.find(kMediate); at != string_view::npos) {
    const auto in = at == 0 ? string_view::npos : line.rfind(kAt, at - 1);
    // A mediation is read from the frame with 在: 满意在信任对忠诚的影响中起中介作用 gives 信任 to 满意 and 满意 to 忠诚.
    if (in != string_view::npos && in < at && in > 0) {
      const string mediator = stripChinese(string(line.substr(0, in)));
      if (const auto path = chinesePath(line.substr(in + kAt.size(), at - in - kAt.size()))) {
        addMediation(out, path->first, mediator, path->second, direction, significance);
      }
    }
    return out;
  }
  if (const auto via = line.find(kThrough); via != string_view::npos && via > 0) {
    // Searched from 通过 onwards, since the mediator is the text between the two: 信任通过满意影响忠诚. With
    // no 影响 after it, the forms below are tried.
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
    // Two word orders: with 对 before 影响 the object stands between them, without it the object
    // follows 影响.
    if (towards != string_view::npos && towards < verb && towards > 0) {
      // "X对Y有显著正向影响", "X对Y没有显著影响".
      subject = stripChinese(string(line.substr(0, towards)));
      string_view middle = line.substr(towards + kTowards.size(), verb - towards - kTowards.size());
      // Stays at the full length if no marker is found: in 信任对使用的影响 the middle is 使用的, and
      // stripChinese removes the 的.
      std::size_t end = middle.size();
      for (string_view marker :
           {string_view("\xE6\x9C\x89"), string_view("\xE6\xB2\xA1"), string_view("\xE6\x97\xA0"),
            string_view("\xE4\xBA\xA7"), string_view("\xE5\xAD\x98"), string_view("\xE5\x85\xB7"),
            string_view("\xE8\xB5\xB7"), string_view("\xE6\x98\xBE"), string_view("\xE4\xB8\x8D"),
            string_view("\xE6\x9C\xAA")}) {
        // 有 没 无 产 存 具 起 显 不 未: where the verb phrase begins
        const auto found = middle.find(marker);
        // The earliest marker counts: in 使用没有显著 both 没 and 有 are found, and cutting at 没 leaves
        // 使用. One at offset 0 is passed over, as the object would be empty.
        if (found != string_view::npos && found > 0) end = std::min(end, found);
      }
      object = stripChinese(string(middle.substr(0, end)));
    } else {
      // Adverbs before the verb come off with the modifiers: 信任显著影响使用 gives 信任 and 使用.
      subject = stripChinese(string(line.substr(0, verb)));
      object = chineseObject(line.substr(verb + kInfluence.size()));
    }
    if (plausibleEnds(subject, object))
      out.push_back({subject, object, "direct", direction, significance, {}});
    return out;
  }
  if (const auto related = line.find(kCorrelated); related != string_view::npos) {
    const auto with = line.find(kWith);
    // 与 must stand between the two names, so it has to come before 相关 and after at least one
    // character.
    if (with != string_view::npos && with > 0 && with < related) {
      const string first = stripChinese(string(line.substr(0, with)));
      string between(line.substr(with + kWith.size(), related - with - kWith.size()));
      // The sign goes first because stripChinese does not know it as a single character and would
      // stop there: 忠诚显著正 becomes 忠诚显著 and then 忠诚.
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
  // Table order decides and not the position in the line; a verb at offset 0 has no subject and is
  // passed over.
  for (const auto& [verb, hint] : kChineseVerbs) {
    const auto at = line.find(verb);
    if (at == string_view::npos || at == 0) continue;
    const string subject = stripChinese(string(line.substr(0, at)));
    // In 培训提高了信任 the object text begins with 了, which stripChinese removes.
    const string object = chineseObject(line.substr(at + verb.size()));
    if (plausibleEnds(subject, object)) {
      // The direction is worked out again here, because the one computed at the top had no hint
      // from the verb.
      out.push_back({subject, object, "direct", directionOf(folded, hint), significance, {}});
    }
    // The first verb that has text before it settles the line, even when its ends are refused.
    return out;
  }
  return out;
}

}  // namespace quorvel::intelligence::relationship_lines
