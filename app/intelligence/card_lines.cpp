// The reading works on the line as written and on an ASCII-folded copy of the same length, so a position
// found in the folded copy cuts the original at the same byte. Chinese phrases are searched as written.
#include "app/intelligence/card_lines.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "app/base/unicode_text.h"
#include "app/intelligence/line_text.h"
#include "app/intelligence/names.h"
#include "app/intelligence/relationship_lines.h"

namespace quorvel::intelligence {
namespace {

using std::string;
using std::string_view;
using namespace line_text;
using namespace relationship_lines;

// ---- the fields --------------------------------------------------------------------------------------

// An abbreviation such as "TAM", "UTAUT2", "PLS-SEM".
bool isAbbreviation(string_view text) {
  // Two capitals at least separate a short form from an ordinary word: "fsQCA" has three and "IoT"
  // two, but "Trust" has one and fails. Lower-case letters, digits and hyphens pass without
  // counting, while a space or a non-ASCII byte refuses the text. "IV" and "DV" qualify as well,
  // so a caller that cares about roles has to ask roleNamed first.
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

// Walks from bracket to bracket. ASCII and full-width marks are searched side by side and the
// nearer one wins, so "（TAM)" with mixed marks still closes. An opening mark pairs with the first
// closing mark after it, without nesting: "A (B (C) D)" gives the inside "B (C" and leaves " D)"
// outside. A bracket that is never closed ends the loop and stays in `outside` with the rest of
// the text.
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
// Used both for whole words (roleNamed) and for leading labels (takeRoleLabel). The words are
// compared with lower-cased text, so an entry with a capital would not match. The role strings are
// the values stored in VariableMention::role and must agree with those addRelationshipRoles hands
// out.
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
// 前因变量 ends in 因变量 but has the opposite role. The two do not collide because both readers compare
// from the first byte; a search anywhere in the text would confuse them.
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
  // The whole text has to equal a word: "(IV)" names a role, while "IV of the second study" gives
  // an empty result and is left for the other bracket tests.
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
  // `text` changes only when a role word is followed by a colon or dash; "Control variables
  // matter" has the word but no mark and stays whole. With "IV: Trust" the word takes two bytes,
  // the colon one, and `text` becomes "Trust" with the role "iv". Cutting by the size of the
  // matched word works because the folded copy has the same length.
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

// "scale" is looked for as a token, but "item" and "likert" may sit inside a longer word, so that
// "items" and "5-item" count without entries of their own.
bool speaksOfScale(string_view text) {
  const string folded = library::lowerAscii(text);
  return hasToken(folded, "scale") || hasToken(folded, "scales") || contains(folded, "likert") ||
         contains(folded, "item") || contains(folded, "\xE9\x87\x8F\xE8\xA1\xA8") ||  // 量表
         contains(folded, "\xE9\xA2\x98\xE9\xA1\xB9");                                // 题项
}

// Splits "the belief that...; measured with a 5-item scale" into definition and scale.
std::pair<string, string> definitionAndScale(string_view text) {
  // An explicit opener is tried before any splitting into clauses, because everything behind it
  // belongs to the scale, commas included. The openers are tried in table order, so when two occur
  // the earlier entry decides, not the one further left in the text.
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
  // The first clause that speaks of a scale becomes the scale and the others are joined again as
  // the definition. "感知有用的程度，采用5题项李克特量表测量" gives the definition 感知有用的程度 and, once 采用 and 测量 are
  // cut off, the scale 5题项李克特量表. Without such a clause the scale stays empty.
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
      // The longer endings stand first: 测量 is the tail of both others, and cutting it first would
      // leave 进行 or 来 hanging on the scale. The size test keeps a clause that is nothing but the
      // ending.
      for (string_view closer :
           {string_view("\xE8\xBF\x9B\xE8\xA1\x8C\xE6\xB5\x8B\xE9\x87\x8F"),
            string_view("\xE6\x9D\xA5\xE6\xB5\x8B\xE9\x87\x8F"), string_view("\xE6\xB5\x8B\xE9\x87\x8F")}) {
        // 进行测量 来测量 测量
        if (clause.size() > closer.size() && clause.ends_with(closer))
          clause.resize(clause.size() - closer.size());
      }
      scale = tidyName(clause);
    } else {
      // The mark put back depends on the clause being added: a full-width comma before Chinese
      // text, "; " before other text.
      if (!definition.empty()) definition += hasHan(clause) ? "\xEF\xBC\x8C" : "; ";
      definition += clause;
    }
  }
  return {tidyName(definition), scale};
}

// Declared ahead because the two functions call each other: readVariables first offers its text to
// readVariablesOfClauses, which hands single clauses back. The recursion ends when a clause no
// longer splits in two.
void readVariables(string text, LineReading& reading);

// "Trust (IV); Adoption intention (DV)": several variables on one line, each clause read as a line of its
// own. A line that opens with a role label lists names of that role instead, and a clause holding a
// definition means the semicolons belong to the definition.
bool readVariablesOfClauses(const string& text, LineReading& reading) {
  // takeRoleLabel cuts the label off its argument, so the test runs on a copy and `text` keeps its
  // full wording for the caller.
  string withoutLabel = text;
  if (!takeRoleLabel(withoutLabel).empty()) return false;
  const std::vector<string> clauses = splitAt(text, kClauseSeparators);
  if (clauses.size() < 2) return false;
  static constexpr std::array<string_view, 4> kDefinitionOpeners = {": ", "\xEF\xBC\x9A", " refers to ",
                                                                    " defined as "};
  // The clauses are checked before the first one is read, since reading appends to `reading` and
  // could not be taken back. "Trust: the belief in others; measured with five items" stops here
  // and is read as a single variable.
  for (const string& clause : clauses) {
    if (containsAny(library::lowerAscii(clause), kDefinitionOpeners)) return false;
  }
  for (const string& clause : clauses) readVariables(clause, reading);
  return true;
}

// Reads one variable, or the list of names behind a role label, from the line and appends to
// `reading`. A text whose name part is not name-sized adds nothing. The steps depend on their
// order: several clauses, then the role label, then the mark between name and definition, then the
// brackets of the name.
void readVariables(string text, LineReading& reading) {
  if (readVariablesOfClauses(text, reading)) return;
  // The label has to go before the search for a definition mark. Otherwise the colon of "IV:
  // Trust" would count as that mark and make "IV" the name and "Trust" the definition. The folded
  // copy is made afterwards, so its positions fit the shortened text.
  string role = takeRoleLabel(text);
  // "Trust: the belief ...", "信任：用户对...".
  static constexpr std::array<string_view, 10> kDefinitionMarks = {
      ": ",  "\xEF\xBC\x9A", " \xE2\x80\x94 ",  " \xE2\x80\x93 ", " - ",
      " = ", " refers to ",  " is defined as ", " defined as ",   "\xE6\x98\xAF\xE6\x8C\x87"};  // 是指
  // The leftmost mark wins, whatever its place in the table. In "Trust is defined as a belief" the
  // mark " is defined as " starts at 5 and " defined as " at 8; taking 5 leaves "Trust" as the
  // name, where 8 would give "Trust is".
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
  // A role label without a definition mark introduces a list, and each name-sized piece gets that
  // role: "Controls: age, gender and firm size" yields three variables with the role "control". A
  // definition mark leads past this branch, because commas may then belong to the definition.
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
  // A view into `text`, which must not be changed from here on: the definition is cut from the
  // same string by `mark` further down.
  const string_view namePart = mark == string::npos ? string_view(text) : string_view(text).substr(0, mark);
  Bracketed parts = takeBrackets(namePart);
  if (!isNameSized(parts.outside, 8)) return;
  VariableMention variable{parts.outside, {}, role.empty() ? "other" : role, {}, {}};
  for (const string& inside : parts.insides) {
    // The role test comes before the abbreviation test because "DV" satisfies both and would
    // otherwise be stored as an alias. A role in brackets also replaces one from a leading label.
    // A bracketed text that fits none of the tests is dropped.
    if (string named = roleNamed(inside); !named.empty()) {
      variable.role = named;
    } else if (isAbbreviation(inside)) {
      variable.aliases.push_back(inside);
    } else if (speaksOfScale(inside)) {
      variable.scale = inside;
    }
  }
  if (mark != string::npos) {
    // A scale given in brackets beside the name takes precedence; the one found in the definition
    // text fills the field only when it is still empty.
    auto [definition, scale] = definitionAndScale(string_view(text).substr(mark + markSize));
    variable.definition = std::move(definition);
    if (variable.scale.empty()) variable.scale = std::move(scale);
  }
  reading.variables.push_back(std::move(variable));
}

// The order is a ranking: theoryInSentence works with the first entry that occurs in the text,
// even if another stands further left. The single character 论 is last because it is part of 理论 and
// of many ordinary words, so it is tried only after the more telling ones. The readers call
// front() on the entries; the array size must match their number, or an empty entry would be read.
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
// Chinese sets no space after a lead, so these are cut wherever the text starts with them. 了
// stands behind the verbs because it follows them in the text: from 本研究扩展了技术接受模型 one pass removes
// 本研究, 扩展 and 了 in turn and leaves 技术接受模型.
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

// Expects lower-cased text. The groups are asked from the strongest statement to the weakest, so a
// line that "tests and extends" a theory counts as "extended". A line without any of these words
// gives "used".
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
      // A set high bit in the first byte marks a Chinese word in UTF-8. Those are searched as
      // plain substrings, having no spaces around them; English words are matched as tokens.
      return w.front() & 0x80 ? contains(folded, w) : hasToken(folded, w);
    });
  };
  if (said(kContradicted)) return "contradicted";
  if (said(kExtended)) return "extended";
  if (said(kTested)) return "tested";
  return "used";
}

// Repeats until a whole pass removes nothing, since leads follow one another. "this study extends
// the Technology Acceptance Model" loses "this study" in the first pass, then "extends" and "the"
// in the second, and the third finds nothing more.
string stripTheoryLeads(string text) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    // Made once per pass and not renewed after a cut, so the loop below relies on at most one
    // English lead fitting a text. That holds as long as no lead is the first word of another: a
    // bare "draws" beside "draws on" would also match the old copy and cut a second piece from the
    // shortened text.
    const string folded = library::lowerAscii(text);
    for (string_view lead : kTheoryLeads) {
      // The space behind the lead makes it a whole word, so "we" is not cut from "welfare". A text
      // that consists of the lead alone is kept.
      if (folded.starts_with(lead) && folded.size() > lead.size() && folded[lead.size()] == ' ') {
        text = trimmed(string_view(text).substr(lead.size()));
        changed = true;
      }
    }
    for (string_view lead : kChineseTheoryLeads) {
      // Leaves a text that is exactly the lead untouched, so the result does not become empty
      // here.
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
  // The first theory word found settles the result. If the name around it is refused, the function
  // returns nothing and does not go on to the next word.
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
    // `cursor` moves over every accepted word, `start` only to capitalised ones. Small words
    // therefore join the name just when a capitalised word stands before them: "Diffusion of
    // Innovation Theory" is taken whole, while in "trust and Institutional Theory" the "and" is
    // passed, "trust" stops the walk and the name starts at "Institutional".
    std::size_t cursor = at;
    std::size_t capitalised = isUpper(text[at]) ? 1 : 0;
    while (cursor > 0) {
      std::size_t wordEnd = cursor;
      while (wordEnd > 0 && text[wordEnd - 1] == ' ') --wordEnd;
      std::size_t wordStart = wordEnd;
      while (wordStart > 0 && text[wordStart - 1] != ' ') --wordStart;
      // Nothing but spaces was left before the cursor. The break also guarantees that front()
      // below is called on a word with at least one character.
      if (wordStart == wordEnd) break;
      const string_view previous = text.substr(wordStart, wordEnd - wordStart);
      const string lower = library::lowerAscii(previous);
      const bool small = lower == "of" || lower == "and" || lower == "&";
      // "The" or "This" at the very start of the text has its capital from the sentence, not from
      // the name. It fails this test, is no small word either and ends the walk.
      if (isUpper(previous.front()) && !(wordStart == 0 && (lower == "the" || lower == "this"))) {
        ++capitalised;
        start = wordStart;
      } else if (!small) {
        break;
      }
      cursor = wordStart;
    }
    // Neither the theory word nor the words walked over had a capital. One preceding word is taken
    // as the name's beginning, so "draws on institutional theory" gives "institutional theory";
    // with an article or a general adjective there, or with no word at all, no theory is reported.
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
      // Skips the four characters of " of ". For "Theory of Planned Behavior" the end moves from 6
      // to 17 and then to 26, the whole text. If the first word after "of" is in lower case,
      // `taken` keeps the old end and the "of" is left out again, so "Institutional Theory of
      // firms" is cut to "Institutional Theory".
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
    // The bracket has to follow the name directly. In "the Technology Acceptance Model with
    // perceived risk (PR)" the rest begins with "with", so "PR" does not become an alias of the
    // model.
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
  // Read from the whole line, because the verbs that show the usage are cut off by
  // stripTheoryLeads below. Every theory found on the line gets the same value, replacing the
  // "used" it was created with.
  const string usage = usageOf(folded);
  for (const string& piece : splitAt(line, kListSeparators)) {
    const string text = stripTheoryLeads(piece);
    std::optional<TheoryMention> theory;
    if (hasHan(text)) {
      theory = theoryInSentence(text);
      Bracketed parts = takeBrackets(text);
      // A short Chinese piece without a theory word is taken as a name as it stands, up to 15
      // characters outside its brackets. Longer ones are presumed to be sentences and are left
      // out.
      if (!theory && codePoints(parts.outside) <= 15 && hasLetter(parts.outside)) {
        theory = TheoryMention{parts.outside, {}, "used"};
      }
    } else {
      // A piece that is only a name, once "with trust", "to explain ..." are cut off.
      string name = text;
      const string lower = library::lowerAscii(name);
      for (string_view cut : {string_view(" with "), string_view(" to "), string_view(" by "),
                              string_view(" as "), string_view(" for "), string_view(" in ")}) {
        // `lower` keeps its full length while `name` shrinks, so a later hit may lie behind the
        // end already cut; the size test prevents resize from lengthening the name again. In "TAM
        // with trust to explain adoption" " with " cuts at 3 and " to " at 14 is ignored.
        if (const auto at = lower.find(cut); at != string::npos && at < name.size()) name.resize(at);
      }
      Bracketed parts = takeBrackets(name);
      // Something besides the length has to speak for a name: a capital in front, the form of an
      // abbreviation, or a theory word. This lets "TAM" through, in which theoryInSentence would
      // find no theory word. Pieces that fail are read as sentences, from the uncut `text`.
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

// Several entries may lead to one name, which knownNamesIn reports once: 问卷调查 contains both 问卷 and
// 调查 and gives a single 问卷调查. English entries are in lower case because they are compared with
// folded text, and some are stems, as "ethnograph". The stated array size must equal the number of
// entries, since an empty one would make front() undefined.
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
      // Short codes are matched as written when the caller asks for it, so the pronoun "us" is not
      // read as the United States. Longer entries, and the method table's "sem", are compared with
      // the folded copy.
      const string_view haystack = caseMatters && known.match.size() <= 3 ? text : string_view(folded);
      for (std::size_t at = haystack.find(known.match); at != string_view::npos;
           at = haystack.find(known.match, at + 1)) {
        // A hyphen in front counts as part of the word. That keeps "sem" from matching inside
        // "PLS-SEM", which would otherwise be reported as plain structural equation modeling too.
        const bool startOk = at == 0 || (!isAlnum(haystack[at - 1]) && haystack[at - 1] != '-');
        std::size_t end = at + known.match.size();
        // Lower-case letters behind a match are skipped as an ending, but only for entries of more
        // than three letters. "structural equation model" thus covers "modeling", whereas "sem"
        // does not match "semester". When the borders do not fit, the search goes on one byte
        // further, because a later occurrence may still qualify.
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
    // The views handed out point into the constant table, not into `text`, so they stay valid
    // after the searched string is gone.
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
    // The length is measured on the text outside the brackets, in characters for Chinese and in
    // words otherwise, and decides between the two ways below.
    const bool shortName =
        hasHan(parts.outside) ? codePoints(parts.outside) <= 12 : countWords(parts.outside) <= 5;
    // A short piece is kept in the card's own wording, even when the table knows it: "SEM" stays
    // "SEM". A longer piece is treated as a sentence; each known name in it becomes a method with
    // the sentence as detail, and without a known name it adds nothing.
    if (shortName && isNameSized(parts.outside, 5)) {
      string detail;
      for (const string& inside : parts.insides) {
        // Brackets that hold an explanation become the detail, so "Survey (online)" gets "online".
        // Abbreviations are left out, since they only repeat the name.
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

// Read with caseMatters set, which is why the entries of two and three letters are in capitals and
// the longer ones in lower case. The Chinese entries keep their Chinese name in the result. They
// have a second use in populationIn, which deletes them from the description of the people
// studied, so a new one changes both results.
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

// "bank" also serves for "banks" and, like "banking", leads to the name "Banking", which is then
// reported once. A bank in the description of a sample is enough to name the industry.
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

// Adds a context unless the same kind already holds a name with an equal key. The first mention
// wins, its detail included; the same name under another kind is a separate entry.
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
  // Copies what is not part of a count. For "N = 412 nurses" the "N" and the space after it are
  // skipped together, then "=" and the digits drop out one by one, leaving the spaces and
  // "nurses". The check of the character before "n" keeps the last letter of a word such as
  // "region" when "=" follows it.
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
    // Country names go because readSample reports them as contexts of their own. From
    // 来自中国的412名银行员工 the digits are already gone; deleting 中国 and then the fillers 名, 来自 and 的
    // leaves 银行员工.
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
  // `text` has lost its counts since the first folded copy was made, so a new copy is needed for
  // the positions below to fit.
  folded = library::lowerAscii(text);
  std::size_t end = text.size();
  for (string_view stop :
       {string_view(" in "), string_view(" from "), string_view(" across "), string_view(" at "),
        string_view(","), string_view(";"), string_view(" who "), string_view(" (")}) {
    const auto at = folded.find(stop);
    // Cuts at the earliest stop, which leaves "bank employees" of "bank employees in China". A
    // stop at position 0 is passed over, as cutting there would leave nothing.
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

// One line can feed three kinds of context. "412 bank employees in China" gives the country
// "China", the industry "Banking" and the population "bank employees", all with the same detail.
// That detail is taken from the line with its label, whereas the searches run on `text` after
// takeLabel.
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
    // Starts empty for each clause, so a label holds for its own clause and not for the ones after
    // it.
    string kind;
    for (const Label& label : kLabels) {
      // takeLabel is asked with one word at a time because the kind belongs to the word that
      // matched. The first hit ends the search, with the label already cut from `text`.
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
        // Under a label the card has named the kind itself, so the tables are not consulted and
        // unknown names are accepted, as long as they are name-sized.
        if (isNameSized(name, 6)) addContext(reading, kind, name, detail);
        continue;
      }
      // Without a label the tables decide: "China, mobile banking, rural villages" gives the
      // country "China", the industry "Banking" and, because neither table knows it, the setting
      // "rural villages". A piece may name a country and an industry at once and then adds both.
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
  // The field has the first say: whatever stands under nonSignificantFindings is
  // "non_significant", even if its wording sounds positive. `folded` has to be lower-cased text,
  // since the words below are.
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
  // A finding from interviews that runs contrary to expectation fits both lists and is reported as
  // "contradictory". A text that fits neither counts as "supported".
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
    // The negative wording is tested first, because "not supported" contains the positive word as
    // well. In "H2 was not" the single "not" is enough. A clause that names codes without a
    // verdict adds no result.
    if (saysNonSignificant(folded) || hasToken(folded, "not") || hasToken(folded, "rejected")) {
      significance = "non_significant";
    } else if (saysSignificant(folded)) {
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
  // Compares role and name together, so a variable that is the outcome of one relationship and the
  // cause of another is listed once for each role, while repeats within a role are dropped.
  const auto add = [&](const string& name, const string& role) {
    for (const VariableMention& known : reading.variables) {
      if (known.role == role && nameKey(known.name) == nameKey(name)) return;
    }
    reading.variables.push_back({name, {}, role, {}, {}});
  };
  for (const RelationshipMention& r : relationships) {
    // Needs the moderated paths still in the list: a moderation row names the moderator and the
    // outcome, and the path beside it supplies the independent variable. Callers must therefore
    // remove those rows after this call, not before.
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
      // With the rows X -> M and M -> Y, no mediation row ends in X, so the first gives X the role
      // "iv" and M "mediator". For the second, the first row does end in M, so M is the mediator
      // again, which `add` drops as a repeat, and Y becomes "dv".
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
  // The comparison admits start == size, so an empty field or one ending in a line break passes
  // through once more with an empty line, which is dropped below. The break at the bottom ends the
  // loop after the last line.
  while (start <= fieldText.size()) {
    std::size_t end = fieldText.find('\n', start);
    if (end == string_view::npos) end = fieldText.size();
    string_view raw = trimWhiteSpace(fieldText.substr(start, end - start));
    start = end + 1;
    CardLine line;
    for (string_view bullet : {string_view("\xE2\x80\xA2"), string_view("\xC2\xB7"), string_view("- "),
                               string_view("* "), string_view("\xE2\x80\x93 ")}) {
      // One bullet is removed at most. The hyphen and the asterisk need a space behind them, so a
      // line that starts with a number such as "-0.35" keeps its sign.
      if (raw.starts_with(bullet)) {
        raw = trimWhiteSpace(raw.substr(bullet.size()));
        break;
      }
    }
    // "1. ", "2) "
    std::size_t digits = 0;
    while (digits < raw.size() && isDigit(raw[digits])) ++digits;
    // At most two digits, a mark and a space make a list number. "3.5 points" has no space behind
    // the dot and "2019. " has too many digits, so both stay as written.
    if (digits > 0 && digits <= 2 && digits + 1 < raw.size() && (raw[digits] == '.' || raw[digits] == ')') &&
        raw[digits + 1] == ' ') {
      raw = trimWhiteSpace(raw.substr(digits + 2));
    }
    // Looked for after bullet and number are gone, so the marker is recognised behind them too. It
    // survives only as the `inferred` flag; a line with nothing else is dropped.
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
  // takeHypothesisCode works on `line` itself, so it must run before the line is read. The code it
  // returns is put on every relationship found, since one hypothesis may yield several rows, as a
  // mediation does. A line with any Chinese in it goes to the Chinese reader as a whole.
  string line = trimmed(text);
  const string code = takeHypothesisCode(line);
  std::vector<RelationshipMention> found = hasHan(line) ? readChinese(line) : readEnglish(line);
  for (RelationshipMention& r : found) r.hypothesisCode = code;
  return found;
}

}  // namespace

std::vector<RelationshipMention> readRelationships(std::string_view text) {
  std::vector<RelationshipMention> found = relationshipsWithPaths(text);
  // The helper rows serve addRelationshipRoles alone; callers outside get relationships without
  // them.
  std::erase_if(found, [](const RelationshipMention& r) { return r.type == "moderated_path"; });
  return found;
}

LineReading readCardLine(std::string_view fieldKey, std::string_view line) {
  LineReading reading;
  // The field key picks the reader, and an unknown key returns an empty reading. Each line is read
  // by itself, so nothing is merged with the results of earlier lines here.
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
      // Lowers only "significant": "Trust has a significant effect on use" becomes "not_reported",
      // while the same sentence with "p < 0.05" keeps its value. A reading of "non_significant" is
      // left as it is.
      if (r.significance == "significant" && !containsAny(folded, kResults)) r.significance = "not_reported";
    }
    addRelationshipRoles(reading.relationships, reading);
  } else if (fieldKey == "keyFindings" || fieldKey == "nonSignificantFindings") {
    const string folded = library::lowerAscii(line);
    reading.results = hypothesisResults(line);
    // "H1 was supported" reports on a hypothesis; it is not a finding of its own.
    reading.relationships = relationshipsWithPaths(line);
    // "H1 and H3 were supported" has results, five words and no relationship, so no finding is
    // added. A longer line, or one that also states a relationship, is kept as a finding beside
    // its results.
    const bool onlyResults =
        !reading.results.empty() && countWords(line) <= 12 && reading.relationships.empty();
    if (!onlyResults) reading.findings.push_back({tidyName(line), findingOutcome(fieldKey, folded)});
    for (RelationshipMention& r : reading.relationships) {
      // These rows are removed at the end of the function, so a significance set on them would be
      // lost anyway.
      if (r.type == "moderated_path") continue;
      // The field for non-significant findings overrides whatever the sentence said. Under
      // keyFindings a stated value is respected and only a missing one is filled in, as a
      // relationship reported there without further remark counts as found.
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
