/*
 * Turns a gap candidate's rule and parameters into English title, description, boundary and
 * reason. The rule picks a row of placeholder texts; the parameters are copied and reworded (paper
 * counts as phrases, design families as adjectives, a long quotation cut for the title) before the
 * placeholders are filled. The boundary line is built straight from the candidate's boundary and
 * needs no template. The two tables are constant and the functions keep nothing between calls.
 */
#include "app/intelligence/gaps_text.h"

#include <map>

#include "common/utf8.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::ordered_json;

// The table below fills these by position, so the order of the members matters. Each text may hold
// placeholders, and `why` ends up as whyItMatters.
struct Template {
  const char* title;
  const char* description;
  const char* why;
};

// Keyed by the candidate's rule. A placeholder must match a parameter name exactly, or it shows up
// in the text with its braces. Paper counts arrive as whole phrases such as "3 papers", so a
// template must not add the noun itself.
const std::map<std::string_view, Template> kTemplates = {
    {"relationship.sparse",
     {"{from} and {to} are linked in one paper only",
      "{from} appears in {fromPapers} and {to} in {toPapers} of this project, yet only one paper links them.",
      "Both are established here; how they relate is barely tested."}},
    {"relationship.oneDirection",
     {"{to} → {from} has not been studied",
      "{from} → {to} is studied in {papers}, the reverse in none, though the project treats {to} as a cause "
      "and "
      "{from} as an outcome elsewhere.",
      "A reverse or reciprocal effect would change how the relationship is read."}},
    {"contradiction.significance",
     {"Mixed significance for {from} → {to}",
      "Significant in {significantPapers} ({significant}); non-significant in {nonSignificantPapers} "
      "({nonSignificant}).",
      "Disagreement points to moderators, measures or contexts that decide when the effect holds."}},
    {"contradiction.direction",
     {"Opposite directions for {from} → {to}",
      "Positive in {positivePapers} ({positive}); negative in {negativePapers} ({negative}).",
      "Disagreement points to moderators, measures or contexts that decide when the effect holds."}},
    {"context.relationship",
     {"{from} → {to} not studied in {missing}",
      "Studied in {papers}, only in {studied}; the project also covers {missing}.",
      "Whether the relationship holds beyond the contexts studied is untested."}},
    {"context.theory",
     {"{theory} not applied in {missing}",
      "Used in {papers}, only in {studied}; the project also covers {missing}.",
      "Whether the theory's account holds beyond the contexts studied is untested."}},
    {"theory.unexplained",
     {"No theory explains {from} → {to}", "None of the {papers} studying {from} → {to} names a theory.",
      "A theoretical account would say why the effect should hold and where it should not."}},
    {"theory.unapplied",
     {"{theory} not yet used for {from} → {to}",
      "{theory} is used in {theoryPapers} and {from} → {to} is studied in {pairPapers}, never together.",
      "An established lens not yet applied may explain the relationship differently."}},
    {"variable.onlyIndependent",
     {"{variable} is only ever an independent variable",
      "An independent variable in {papers}; none treats {variable} as a dependent variable or mediator.",
      "What drives {variable} is unexplored."}},
    {"methodological.oneFamily",
     {"{from} → {to} studied only with {family} designs", "All {papers} with a known design use {methods}.",
      "Other designs could rule out method bias and test causality."}},
    {"temporal.old",
     {"Evidence on {from} → {to} is dated",
      "The latest of {papers} is from {latestYear}, more than {staleYears} years ago.",
      "Technology, markets and behaviour change; the relationship may no longer hold."}},
    {"statement.limitation",
     {"Limitation: {text}", "{paper} states this limitation: “{text}”",
      "The authors point to it themselves; addressing it extends their work."}},
    {"statement.futureResearch",
     {"Future research: {text}", "{paper} suggests: “{text}”",
      "The authors point to it themselves; addressing it extends their work."}},
};

// Maps a family parameter to the word that reads well before "designs": "experiment" gives
// "studied only with experimental designs".
const std::map<std::string_view, std::string_view> kFamilies = {{"survey", "survey"},
                                                                {"experiment", "experimental"},
                                                                {"qualitative", "qualitative"},
                                                                {"archival", "archival"}};

// Calls itself for an object's name and for list items, so a list of named entities reads as their
// names. A fractional number gets six decimals (0.5 becomes "0.500000"); null, booleans and
// objects without a name give an empty text.
std::string valueText(const ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number()) return std::to_string(value.get<double>());
  if (value.is_object() && value.contains("name")) return valueText(value.at("name"));
  if (value.is_array()) {
    // A last "+N" stands for N names left out.
    std::string out;
    for (const auto& item : value) {
      const std::string text = valueText(item);
      // Comparing addresses finds the last element itself, even if an earlier one has the same
      // text. ["China", "Taiwan", "+3"] gives "China, Taiwan and 3 more"; a lone "+3" is printed
      // as it is, having nothing to follow.
      if (&item == &value.back() && value.size() > 1 && text.size() > 1 && text.front() == '+') {
        return out + " and " + text.substr(1) + " more";
      }
      // Tests the text so far rather than the index, so empty items at the start leave no leading
      // comma.
      if (!out.empty()) out += ", ";
      out += text;
    }
    return out;
  }
  return {};
}

// A title quotes at most this many UTF-16 units of a paper's line.
constexpr std::size_t kTitleQuote = 120;

}  // namespace

// Makes a single pass over the template and never rescans what it inserts, so braces inside a
// quoted paper line stay as they are.
std::string fillGapTemplate(std::string_view text, const ordered_json& params) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    // An opening brace without a closing one ends the search; the rest, brace included, is copied
    // after the loop.
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const std::string name(text.substr(open + 1, close - open - 1));
    if (params.is_object() && params.contains(name)) {
      out += valueText(params.at(name));
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// The years appear only when both ends are known, and a single year is written once: "3 papers,
// 2015".
std::string englishBoundary(const GapBoundary& boundary) {
  std::string out = std::to_string(boundary.papers) + (boundary.papers == 1 ? " paper" : " papers");
  if (boundary.yearFrom && boundary.yearTo) {
    out += ", " + std::to_string(*boundary.yearFrom);
    if (*boundary.yearTo != *boundary.yearFrom) out += "–" + std::to_string(*boundary.yearTo);
  }
  // Going through valueText gives contexts the same treatment as list parameters, including a
  // closing "+N".
  if (!boundary.contexts.empty()) out += "; contexts: " + valueText(ordered_json(boundary.contexts));
  return out;
}

GapTexts englishGapTexts(const GapCandidate& gap) {
  const auto found = kTemplates.find(gap.rule);
  // A rule without a template still yields a usable record: its key serves as title and
  // description, and the reason stays empty.
  if (found == kTemplates.end()) return {gap.rule, gap.rule, englishBoundary(gap.boundary), {}};
  ordered_json params = gap.params;
  // Counts of papers read as counted phrases, so the templates need no plural.
  for (auto& [name, value] : params.items()) {
    // Matches "papers" and names such as "fromPapers", so 1 becomes "1 paper". Other numbers, such
    // as latestYear, stay bare.
    const bool papers = name == "papers" || (name.size() > 6 && name.ends_with("Papers"));
    if (papers && value.is_number_integer()) {
      const std::int64_t count = value.get<std::int64_t>();
      value = std::to_string(count) + (count == 1 ? " paper" : " papers");
    }
  }
  if (params.contains("family")) {
    const auto family = kFamilies.find(params.at("family").get<std::string>());
    // A family missing from the table keeps its own name.
    if (family != kFamilies.end()) params["family"] = std::string(family->second);
  }
  // Taken after the rewording but before the cut below, so the description quotes the paper's line
  // in full while the title gets the short form.
  const ordered_json quoted = params;
  if (params.contains("text")) {
    const std::string text = params.at("text").get<std::string>();
    // Exactly 120 units pass uncut; the ellipsis comes on top of the limit.
    if (utf16Length(text) > kTitleQuote) params["text"] = std::string(utf16Prefix(text, kTitleQuote)) + "…";
  }
  return {fillGapTemplate(found->second.title, params), fillGapTemplate(found->second.description, quoted),
          englishBoundary(gap.boundary), fillGapTemplate(found->second.why, params)};
}

}  // namespace quorvel::intelligence
