// Card lines read into entities: one table per field, English and Chinese, the hypothesis shapes and the
// negatives. Each case names what it protects; the expected text is what a researcher would accept.
#include "app/intelligence/card_lines.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/intelligence/names.h"

namespace quorvel::intelligence {
namespace {

// Checks how readCardLine turns one line of a card into entities, by flattening the reading to a
// single string and comparing it with a literal, so a failed case shows everything that was read.
// Three tables drive three tests: relationships, variables, and the remaining entities together.
// Each describer prints just its own part of the reading, so much the same sentence can appear in
// several tables with different expected texts. The last two tests call splitCardLines and nameKey
// directly. The tests share nothing but constant tables and can run in any order.
std::string describe(const RelationshipMention& r) {
  std::string text = r.from + " -> " + r.to + " [" + r.type + ", " + r.direction + ", " + r.significance;
  // The code is printed only when the line carried one: a coded line ends in "not_reported, H1]",
  // an uncoded one in "not_reported]". An invented code would therefore fail the uncoded cases.
  if (!r.hypothesisCode.empty()) text += ", " + r.hypothesisCode;
  return text + "]";
}

// Keeps the reader's order, so a case also pins which relationship comes first. No relationships
// give "", which is what the plain-prose case expects.
std::string describe(const std::vector<RelationshipMention>& all) {
  std::string text;
  // The right-hand side is evaluated before the append, so text is still empty for the first
  // relationship and the separator lands only between entries.
  for (const auto& r : all) text += (text.empty() ? "" : " | ") + describe(r);
  return text;
}

// Rows fill these members by position and all four are strings, so the compiler accepts a row with
// two of them swapped; keep the order when adding cases.
struct RelationshipCase {
  const char* name;
  // The field changes the reading, not just the words: "Habit increases continuance" under
  // keyFindings is significant, while "Technostress reduces job satisfaction" under hypotheses
  // stays not_reported.
  const char* field;
  const char* line;
  const char* expected;  // describe() of every relationship, in order; "" for none
};

// A hypothesis states an expectation, so "has a significant positive effect" stays not_reported
// (H3) until a result such as "(supported)" is added (H4); an effect denied outright reads as
// none, non_significant. Moderation runs from the moderator to the outcome and leaves the
// moderated cause out: "Age moderates the effect of trust on adoption" gives Age -> adoption.
// Mediation gives two rows that meet at the mediator. Codes are brought to one form, "Hypothesis
// 2a" to H2a and "假设2" to H2, while names keep the spelling of the line.
const RelationshipCase kRelationships[] = {
    {"coded direct hypothesis", "hypotheses", "H1: Trust positively affects adoption intention.",
     "Trust -> adoption intention [direct, positive, not_reported, H1]"},
    {"hypothesis word and sub-letter", "hypotheses",
     "Hypothesis 2a: Perceived risk negatively influences trust",
     "Perceived risk -> trust [direct, negative, not_reported, H2a]"},
    {"expected significance is no result", "hypotheses",
     "H3: Perceived usefulness has a significant positive effect on continuance intention",
     "Perceived usefulness -> continuance intention [direct, positive, not_reported, H3]"},
    {"reported result in the hypothesis line", "hypotheses",
     "H4: Social influence increases usage (supported)",
     "Social influence -> usage [direct, positive, significant, H4]"},
    {"null hypothesis", "hypotheses", "H5: Age has no significant effect on adoption",
     "Age -> adoption [direct, none, non_significant, H5]"},
    {"verb direction without adverb", "hypotheses", "H6: Technostress reduces job satisfaction.",
     "Technostress -> job satisfaction [direct, negative, not_reported, H6]"},
    {"subject after we-expect", "hypotheses", "We hypothesize that trust positively affects adoption",
     "trust -> adoption [direct, positive, not_reported]"},
    {"association", "hypotheses", "H7: Self-efficacy is positively related to performance",
     "Self-efficacy -> performance [association, positive, not_reported, H7]"},
    {"moderation, effect of Y on Z", "hypotheses", "H8: Age moderates the effect of trust on adoption",
     "Age -> adoption [moderation, unknown, not_reported, H8]"},
    {"moderation, relationship between", "hypotheses",
     "H9: Gender negatively moderates the relationship between perceived ease of use and intention",
     "Gender -> intention [moderation, negative, not_reported, H9]"},
    {"moderation, passive", "hypotheses",
     "The relationship between trust and loyalty is moderated by culture",
     "culture -> loyalty [moderation, unknown, not_reported]"},
    {"moderation by strengthens", "hypotheses",
     "H10: Habit strengthens the relationship between satisfaction and continuance",
     "Habit -> continuance [moderation, positive, not_reported, H10]"},
    {"mediation gives two rows", "hypotheses",
     "H11: Perceived usefulness mediates the relationship between trust and adoption",
     "trust -> Perceived usefulness [mediation, unknown, not_reported, H11] | Perceived usefulness -> "
     "adoption "
     "[mediation, unknown, not_reported, H11]"},
    {"mediation by through", "hypotheses", "H12: Trust affects adoption through perceived usefulness",
     "Trust -> perceived usefulness [mediation, unknown, not_reported, H12] | perceived usefulness -> "
     "adoption "
     "[mediation, unknown, not_reported, H12]"},
    {"noun use of a verb is skipped", "hypotheses", "The impact of AI literacy predicts career adaptability",
     "impact of AI literacy -> career adaptability [direct, unknown, not_reported]"},
    {"object stops at its clause", "hypotheses",
     "H13: Trust positively affects adoption among older users, as prior work suggests",
     "Trust -> adoption [direct, positive, not_reported, H13]"},
    {"no relationship in plain prose", "hypotheses", "The paper proposes four hypotheses.", ""},
    {"chinese positive", "hypotheses", "H1：信任正向影响采纳意愿",
     "信任 -> 采纳意愿 [direct, positive, not_reported, H1]"},
    {"chinese code word", "hypotheses", "假设2：感知风险对采纳意愿有显著负向影响",
     "感知风险 -> 采纳意愿 [direct, negative, not_reported, H2]"},
    {"chinese no effect", "hypotheses", "H3：信任对采纳意愿没有显著影响",
     "信任 -> 采纳意愿 [direct, none, non_significant, H3]"},
    {"chinese moderation", "hypotheses", "H4：年龄调节了信任对采纳意愿的影响",
     "年龄 -> 采纳意愿 [moderation, unknown, not_reported, H4]"},
    {"chinese moderation with 在", "hypotheses", "H5：潜在风险在信任与采纳意愿之间起负向调节作用",
     "潜在风险 -> 采纳意愿 [moderation, negative, not_reported, H5]"},
    {"chinese mediation", "hypotheses", "H6：感知有用性在信任与采纳意愿之间起中介作用",
     "信任 -> 感知有用性 [mediation, unknown, not_reported, H6] | 感知有用性 -> 采纳意愿 [mediation, "
     "unknown, "
     "not_reported, H6]"},
    {"chinese association", "hypotheses", "自我效能与工作绩效显著正相关",
     "自我效能 -> 工作绩效 [association, positive, not_reported]"},
    {"chinese verb", "hypotheses", "H7：数字素养促进创新行为",
     "数字素养 -> 创新行为 [direct, positive, not_reported, H7]"},
    {"finding with statistics is significant", "keyFindings",
     "Trust positively affected adoption (β = 0.32, p < .001)",
     "Trust -> adoption [direct, positive, significant]"},
    {"finding without statistics is significant", "keyFindings", "Habit increases continuance",
     "Habit -> continuance [direct, positive, significant]"},
    {"non-significant finding line", "keyFindings", "Perceived risk had no significant effect on adoption",
     "Perceived risk -> adoption [direct, none, non_significant]"},
    {"non-significant findings field", "nonSignificantFindings", "Price value affects intention",
     "Price value -> intention [direct, unknown, non_significant]"},
    {"chinese finding", "keyFindings", "信任显著正向影响采纳意愿",
     "信任 -> 采纳意愿 [direct, positive, significant]"},
};

TEST(CardLines, RelationshipsFromHypothesisAndFindingLines) {
  for (const auto& c : kRelationships) {
    // Adds the case's name to a failure inside this pass of the loop; since the check below is an
    // EXPECT, the remaining rows still run.
    SCOPED_TRACE(c.name);
    // The left side is a std::string, so the comparison with the literal is by content and must
    // match to the last space and comma.
    EXPECT_EQ(describe(readCardLine(c.field, c.line).relationships), c.expected) << c.line;
  }
}

// The role is printed even when the line gives none, in which case it reads "other", as for
// "Perceived usefulness (PU)". Aliases, definition and scale appear only when filled, so an
// unexpected one shows up as extra text and fails the case.
std::string describeVariables(const LineReading& reading) {
  std::string text;
  for (const auto& v : reading.variables) {
    if (!text.empty()) text += " | ";
    text += v.name + " (" + v.role + ")";
    // Each alias gets its own " aka ", so two aliases can't be mistaken for one long one.
    for (const auto& alias : v.aliases) text += " aka " + alias;
    if (!v.definition.empty()) text += " def: " + v.definition;
    if (!v.scale.empty()) text += " scale: " + v.scale;
  }
  return text;
}

// An empty expected text means the line must yield no variable at all, as for the long sentence
// about forms of trust.
struct VariableCase {
  const char* name;
  const char* field;
  const char* line;
  const char* expected;
};

// A role may stand in brackets, as a label or spelled out, in either language, and ends up as one
// short code: "(IV)" and "（自变量）" both give iv. A label covers its whole list, so "Controls: age,
// gender and firm size" gives three controls. The words introducing the scale belong to neither
// definition nor scale. Hypothesis lines take roles from the relationship: the moderated cause,
// absent from the relationship itself, appears here as iv, and a mediator is listed once although
// it ends one relationship and starts the next.
const VariableCase kVariables[] = {
    {"role in brackets, definition and scale", "variables",
     "Trust (IV): the belief that the system is reliable; measured with a 5-item 7-point Likert scale",
     "Trust (iv) def: the belief that the system is reliable scale: a 5-item 7-point Likert scale"},
    {"role label", "variables", "DV: Adoption intention", "Adoption intention (dv)"},
    {"role label list", "variables", "Controls: age, gender and firm size",
     "age (control) | gender (control) | firm size (control)"},
    {"abbreviation becomes an alias", "variables",
     "Perceived usefulness (PU) - the degree to which use helps",
     "Perceived usefulness (other) aka PU def: the degree to which use helps"},
    {"spelled-out role", "variables", "Mediator: perceived value", "perceived value (mediator)"},
    {"chinese with role, definition and scale", "variables",
     "信任（自变量）：用户对系统可靠性的信念，采用5题项李克特量表测量",
     "信任 (iv) def: 用户对系统可靠性的信念 scale: 5题项李克特量表"},
    {"chinese role label", "variables", "因变量：采纳意愿", "采纳意愿 (dv)"},
    {"several variables with their roles", "variables", "Trust (IV); Adoption intention (DV)",
     "Trust (iv) | Adoption intention (dv)"},
    {"several chinese variables with their roles", "variables", "信任（自变量）；采纳意愿（因变量）",
     "信任 (iv) | 采纳意愿 (dv)"},
    {"a sentence names no variable", "variables",
     "The study examines how different forms of trust shape the intention to adopt new tools over time", ""},
    {"hypothesis ends take roles", "hypotheses", "H1: Trust positively affects adoption",
     "Trust (iv) | adoption (dv)"},
    {"moderation roles", "hypotheses", "H2: Age moderates the effect of trust on adoption",
     "Age (moderator) | adoption (dv) | trust (iv)"},
    {"mediation roles", "hypotheses",
     "H3: Perceived usefulness mediates the relationship between trust and adoption",
     "trust (iv) | Perceived usefulness (mediator) | adoption (dv)"},
};

TEST(CardLines, VariablesWithRolesDefinitionsAndScales) {
  for (const auto& c : kVariables) {
    SCOPED_TRACE(c.name);
    // Reads the same way as the relationship test but looks at the variables alone; relationships
    // found in the hypothesis rows don't affect the result.
    EXPECT_EQ(describeVariables(readCardLine(c.field, c.line)), c.expected) << c.line;
  }
}

// Expected holds the text of describeOthers, so one row can demand several kinds of entity at
// once, or none with "".
struct TextCase {
  const char* name;
  const char* field;
  const char* line;
  const char* expected;
};

// The order of kinds is fixed here, not by the line: theories, methods, contexts, findings, then
// hypothesis results. Within a kind the reader's order is kept, so expected texts must follow
// both.
std::string describeOthers(const LineReading& reading) {
  std::ostringstream out;
  const auto sep = [&] {
    // One stream serves all the loops, so its write position tells whether anything at all has
    // been printed. The first method after a theory thus gets a separator, and the first entry
    // overall doesn't.
    if (out.tellp() > 0) out << " | ";
  };
  for (const auto& t : reading.theories) {
    sep();
    out << "theory " << t.name << " (" << t.usageType << ")";
    for (const auto& alias : t.aliases) out << " aka " << alias;
  }
  for (const auto& m : reading.methods) {
    sep();
    out << "method " << m.name << " (" << m.category << ")";
  }
  for (const auto& c : reading.contexts) {
    sep();
    out << c.kind << " " << c.name;
  }
  for (const auto& f : reading.findings) {
    sep();
    // Only the outcome is printed, so these cases don't check what else a finding holds.
    out << "finding " << f.outcome;
  }
  // Verdicts on numbered hypotheses are kept apart from findings: "H1 and H3 were supported, while
  // H2 was not." must print three results and no "finding" entry.
  for (const auto& r : reading.results) {
    sep();
    out << r.code << " " << r.significance;
  }
  return out.str();
}

// A method's category follows the field: design under methodology, analysis under analysisMethods.
// A theory's usage follows the verb, "extends" giving extended and "Tests" giving tested, with
// used when there is none. Labelled contexts keep their own words ("Industry: banking" gives
// banking), while an unlabelled "bank employees" gives the industry Banking and also the
// population. Methods picked out of a sentence needn't follow its order: Survey comes last
// although the sentence names it first. The limitations row shows that a sentence that would count
// elsewhere yields nothing in that field.
const TextCase kOthers[] = {
    {"theory with abbreviation", "theories", "Technology Acceptance Model (TAM)",
     "theory Technology Acceptance Model (used) aka TAM"},
    {"theory list", "theories", "Theory of Planned Behavior; Diffusion of Innovations",
     "theory Theory of Planned Behavior (used) | theory Diffusion of Innovations (used)"},
    {"theory in a sentence, extended", "theories",
     "The study extends the Unified Theory of Acceptance and Use of Technology (UTAUT) with trust",
     "theory Unified Theory of Acceptance and Use of Technology (extended) aka UTAUT"},
    {"lower-case theory name", "theories", "institutional theory", "theory institutional theory (used)"},
    {"abbreviation alone with a tail", "theories", "Tests TAM with trust", "theory TAM (tested)"},
    {"chinese theory", "theories", "本研究基于技术接受模型（TAM）", "theory 技术接受模型 (used) aka TAM"},
    {"methods list", "methodology", "Design: cross-sectional survey, structural equation modeling (SEM)",
     "method cross-sectional survey (design) | method structural equation modeling (design)"},
    {"methods from a sentence", "analysisMethods",
     "We analysed the survey data with PLS-SEM and ran follow-up interviews with managers",
     "method PLS-SEM (analysis) | method Interviews (analysis) | method Survey (analysis)"},
    {"chinese method", "methodology", "问卷调查", "method 问卷调查 (design)"},
    {"sample with country and population", "sample", "412 bank employees in China",
     "country China | industry Banking | population bank employees"},
    {"chinese sample", "sample", "中国412名银行员工", "country 中国 | industry 银行业 | population 银行员工"},
    {"labelled contexts", "context", "Country: China, Japan; Industry: banking",
     "country China | country Japan | industry banking"},
    {"unlabelled context", "context", "Hong Kong hospitals", "country Hong Kong | industry Healthcare"},
    {"supported finding", "keyFindings", "Trust positively affected adoption (p < .001)",
     "finding supported"},
    {"non-significant finding", "keyFindings", "No significant effect of price on intention was found",
     "finding non_significant"},
    {"contradictory finding", "keyFindings", "Contrary to H2, risk increased adoption",
     "finding contradictory"},
    {"qualitative finding", "keyFindings", "Interviewees described three themes of distrust",
     "finding qualitative"},
    {"hypothesis results are no finding", "keyFindings", "H1 and H3 were supported, while H2 was not.",
     "H1 significant | H3 significant | H2 non_significant"},
    {"chinese hypothesis results", "keyFindings", "假设1得到支持，假设2不成立",
     "H1 significant | H2 non_significant"},
    {"fields without entities", "limitations", "Trust positively affects adoption", ""},
};

TEST(CardLines, TheoriesMethodsContextsFindingsAndResults) {
  for (const auto& c : kOthers) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describeOthers(readCardLine(c.field, c.line)), c.expected) << c.line;
  }
}

// The input has five pieces between its newlines; the blank one is dropped, leaving four. The
// bullet, "2)" and "-" are stripped from the text.
TEST(CardLines, SplitDropsBulletsNumbersAndKeepsTheInferenceMark) {
  const auto lines =
      splitCardLines("• Trust matters\n\n• 〔AI inference〕 Risk matters\n2) Third line\n- fourth");
  // Must be an ASSERT: with fewer than four lines the indexing below would run past the end of the
  // vector.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "Trust matters");
  EXPECT_FALSE(lines[0].inferred);
  EXPECT_EQ(lines[1].text, "Risk matters");
  // The inference mark leaves the text but survives as this flag, and it belongs to its own line
  // only: the line before it stays unflagged.
  EXPECT_TRUE(lines[1].inferred);
  EXPECT_EQ(lines[2].text, "Third line");
  EXPECT_EQ(lines[3].text, "fourth");
}

// Keys are compared with each other, never with a literal, so their form may change as long as the
// same names still meet and the others stay apart.
TEST(Names, KeysMeetAcrossCaseSpacesHyphensAndPlurals) {
  // Each pair needs its own rule: case and hyphens, a plural "s", "ies" against "y", outer spaces
  // and quotes, and spaces around Chinese text.
  const std::pair<const char*, const char*> kSame[] = {
      {"Perceived Usefulness", "perceived-usefulness"},
      {"Perceived benefits", "perceived benefit"},
      {"Case Studies", "case study"},
      {"  Trust  ", "\"trust\""},
      {"self efficacy", "Self-Efficacy"},
      {"信任", " 信任 "},
  };
  for (const auto& [a, b] : kSame) EXPECT_EQ(nameKey(a), nameKey(b)) << a << " / " << b;
  // The other side of the plural rule: if it cut every final "s", "analysis" would meet "analysi"
  // and unrelated names could merge under one key.
  const std::pair<const char*, const char*> kDifferent[] = {
      {"usefulness", "usefulnes"},  // "ss" is no plural
      {"analysis", "analysi"},
      {"信任", "信赖"},
      {"trust", "trusts in"},
  };
  for (const auto& [a, b] : kDifferent) EXPECT_NE(nameKey(a), nameKey(b)) << a << " / " << b;
}

}  // namespace
}  // namespace quorvel::intelligence
