// The facts are indexed once (papers of each relationship, of each variable, theory and context), then each
// rule walks its index: no rule looks at another's output, so each can be read and tested alone.
#include "app/intelligence/gaps.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quorvel::intelligence {
namespace {

using nlohmann::ordered_json;
using PaperSet = std::set<std::string>;

// Changes the bytes A to Z and nothing else, whatever the locale, so the multi-byte UTF-8
// sequences the keyword lists search for come through intact.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Plain substring search, so a stem covers its endings: "case stud" matches both "case study" and
// "case studies". The words must be given in lower case, because just the text has been lowered.
bool containsAny(const std::string& lowered, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
}

// At most `limit` names in their order, then "+N" for the N left out, so a text can say "and N more".
ordered_json limitedNames(const std::vector<std::string>& names, std::size_t limit) {
  // With limit 3, five names give the first three and then "+2"; exactly three names give no
  // marker.
  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < names.size() && i < limit; ++i) out.push_back(names[i]);
  if (names.size() > limit) out.push_back("+" + std::to_string(names.size() - limit));
  return out;
}

struct Named {
  std::string id;
  std::string name;
};

ordered_json namedJson(const Named& named) {
  return ordered_json{{"id", named.id}, {"name", named.name}};
}

// Relationships from one variable to another, over every type.
struct Pair {
  // The names are those of the first relationship seen for the pair. The relationships point into
  // the caller's GapFacts, and papers is a set, so a paper reporting the link twice counts once.
  Named from, to;
  std::vector<const GapFacts::Relationship*> relationships;
  PaperSet papers;
};

// Holds references and pointers into the facts and rules it was built from, so both must outlive
// it and stay unchanged while it is in use. After the constructor it is read-only, which lets the
// rules share one instance.
class Index {
 public:
  Index(const GapFacts& facts, const GapRules& rules) : facts_(facts), rules_(rules) {
    for (const auto& paper : facts.papers) papers_.emplace(paper.id, &paper);
    for (const auto& relationship : facts.relationships) {
      const std::string key = relationship.fromId + ">" + relationship.toId;
      // The key is directional: "a>b" and "b>a" are separate pairs. A rule that wants both
      // directions has to join them itself, as sparseRelationships does, or ask for the reverse
      // through pair().
      auto [found, inserted] = pairs_.try_emplace(key);
      Pair& pair = found->second;
      if (inserted) {
        pair.from = {relationship.fromId, relationship.fromName};
        pair.to = {relationship.toId, relationship.toName};
        pairOrder_.push_back(key);
      }
      pair.relationships.push_back(&relationship);
      pair.papers.insert(relationship.paperId);
      // A relationship counts as a use of both its variables, so variablePapers covers papers that
      // link a variable as well as papers that merely list it. The set removes the overlap between
      // the two sources.
      variablePapers_[relationship.fromId].insert(relationship.paperId);
      variablePapers_[relationship.toId].insert(relationship.paperId);
      variableNames_.emplace(relationship.fromId, relationship.fromName);
      variableNames_.emplace(relationship.toId, relationship.toName);
      asSource_.insert(relationship.fromId);
      fromVariable_[relationship.fromId].push_back(&relationship);
      asTarget_.insert(relationship.toId);
    }
    for (const auto& link : facts.variables) {
      variablePapers_[link.id].insert(link.paperId);
      // emplace keeps the first name stored for an id, so a name already taken from a relationship
      // is not replaced by the one on the link.
      variableNames_.emplace(link.id, link.name);
    }
    for (const auto& link : facts.theories) {
      theoryPapers_[link.id].insert(link.paperId);
      names_.emplace(link.id, link.name);
      paperTheories_[link.paperId].push_back(&link);
    }
    for (const auto& link : facts.contexts) {
      contextPapers_[link.kind][link.id].insert(link.paperId);
      names_.emplace(link.id, link.name);
      paperContexts_[link.paperId].push_back(&link);
    }
    for (const auto& link : facts.methods) paperMethods_[link.paperId].push_back(&link);
  }

  const GapFacts& facts() const { return facts_; }
  const GapRules& rules() const { return rules_; }

  // Pairs in the order the facts first name them.
  template <typename Visit>
  void eachPair(Visit&& visit) const {
    // pairs_ is unordered, so walking pairOrder_ is what keeps the visiting order the same from
    // run to run.
    for (const std::string& key : pairOrder_) visit(key, pairs_.at(key));
  }
  const Pair* pair(const std::string& fromId, const std::string& toId) const {
    const auto found = pairs_.find(fromId + ">" + toId);
    return found == pairs_.end() ? nullptr : &found->second;
  }
  const PaperSet& variablePapers(const std::string& id) const { return lookup(variablePapers_, id); }
  const std::map<std::string, PaperSet>& theoryPapers() const { return theoryPapers_; }
  const std::map<std::string, std::map<std::string, PaperSet>>& contextPapers() const {
    return contextPapers_;
  }
  const std::vector<const GapFacts::Link*>& paperTheories(const std::string& id) const {
    return lookup(paperTheories_, id);
  }
  const std::vector<const GapFacts::Link*>& paperContexts(const std::string& id) const {
    return lookup(paperContexts_, id);
  }
  const std::vector<const GapFacts::Link*>& paperMethods(const std::string& id) const {
    return lookup(paperMethods_, id);
  }
  // Falls back to the id when no name is known, so a text built from the result still identifies
  // the variable.
  std::string variableName(const std::string& id) const {
    const auto found = variableNames_.find(id);
    return found == variableNames_.end() ? id : found->second;
  }
  // A theory's or context's name.
  std::string name(const std::string& id) const {
    const auto found = names_.find(id);
    return found == names_.end() ? id : found->second;
  }
  bool everSource(const std::string& id) const { return asSource_.contains(id); }
  const std::vector<const GapFacts::Relationship*>& relationshipsFrom(const std::string& id) const {
    return lookup(fromVariable_, id);
  }
  bool everTarget(const std::string& id) const { return asTarget_.contains(id); }
  const GapFacts::Paper* paper(const std::string& id) const {
    const auto found = papers_.find(id);
    return found == papers_.end() ? nullptr : found->second;
  }

  // Describes the set of papers a candidate rests on. Undated papers count in the total but leave
  // the years alone: papers from 2015 and 2021 plus one undated give 3 papers, 2015 to 2021. With
  // no dated paper both years stay unset.
  GapBoundary boundary(const PaperSet& papers) const {
    GapBoundary boundary;
    boundary.papers = static_cast<std::int64_t>(papers.size());
    std::vector<std::string> contexts;
    for (const std::string& id : papers) {
      if (const auto* found = paper(id); found != nullptr && found->year) {
        // value_or lets the first dated paper set both ends of the range; later ones can just
        // widen it.
        boundary.yearFrom = std::min(boundary.yearFrom.value_or(*found->year), *found->year);
        boundary.yearTo = std::max(boundary.yearTo.value_or(*found->year), *found->year);
      }
      for (const auto* context : paperContexts(id)) {
        if (std::find(contexts.begin(), contexts.end(), context->name) == contexts.end())
          contexts.push_back(context->name);
      }
    }
    std::sort(contexts.begin(), contexts.end());
    // Sorting comes before the cut, so the names kept are the first alphabetically and do not
    // depend on paper order. Unlike limitedNames, this cut leaves no "+N" marker.
    if (contexts.size() > rules_.maxNamesListed) contexts.resize(rules_.maxNamesListed);
    boundary.contexts = std::move(contexts);
    return boundary;
  }

  // The share of the papers from the last staleYears, of those with a year.
  double recency(const PaperSet& papers) const {
    // The threshold year itself is recent. With referenceYear 2024 and staleYears 5, papers from
    // 2018, 2019 and 2022 plus one undated give 2 of 3, about 0.67. No dated papers gives 0.0 and
    // avoids dividing by zero.
    std::int64_t dated = 0, recent = 0;
    for (const std::string& id : papers) {
      const auto* found = paper(id);
      if (found == nullptr || !found->year) continue;
      ++dated;
      if (*found->year >= rules_.referenceYear - rules_.staleYears) ++recent;
    }
    return dated == 0 ? 0.0 : static_cast<double>(recent) / static_cast<double>(dated);
  }

  // The papers' titles in title order.
  ordered_json titles(const PaperSet& papers) const {
    std::vector<std::string> names;
    for (const std::string& id : papers) {
      const auto* found = paper(id);
      // A paper absent from the facts is listed by its id, so the list still accounts for each
      // member of the set. Two papers with the same title both appear.
      names.push_back(found == nullptr ? id : found->title);
    }
    std::sort(names.begin(), names.end());
    return limitedNames(names, rules_.maxNamesListed);
  }

 private:
  template <typename Map>
  static const typename Map::mapped_type& lookup(const Map& map, const std::string& key) {
    // A missing key reads as an empty set or list. The static gives that empty value program
    // lifetime, so returning a reference to it is valid, and one exists for each map type that
    // uses this template.
    static const typename Map::mapped_type kEmpty{};
    const auto found = map.find(key);
    return found == map.end() ? kEmpty : found->second;
  }

  const GapFacts& facts_;
  const GapRules& rules_;
  std::unordered_map<std::string, const GapFacts::Paper*> papers_;
  std::unordered_map<std::string, Pair> pairs_;
  std::vector<std::string> pairOrder_;
  std::unordered_map<std::string, PaperSet> variablePapers_;
  std::unordered_map<std::string, std::string> variableNames_, names_;
  std::unordered_set<std::string> asSource_, asTarget_;
  std::unordered_map<std::string, std::vector<const GapFacts::Relationship*>> fromVariable_;
  // Theories and contexts sit in ordered maps because the rules iterate over them directly; the
  // unordered maps here are just looked up by key.
  std::map<std::string, PaperSet> theoryPapers_;
  std::map<std::string, std::map<std::string, PaperSet>> contextPapers_;  // kind -> context -> papers
  std::unordered_map<std::string, std::vector<const GapFacts::Link*>> paperTheories_, paperContexts_,
      paperMethods_;
};

// A candidate under construction: evidence kept once per stance, up to the rule's limit.
class Draft {
 public:
  // The key joins rule and subject, and must be built before rule is moved from. The subject has
  // to tell apart the candidates of one rule, since keepStrongest breaks ties in confidence by
  // key.
  Draft(const Index& index, std::string rule, std::string gapType, std::string subject) : index_(index) {
    gap_.key = rule + ":" + subject;
    gap_.rule = std::move(rule);
    gap_.gapType = std::move(gapType);
    gap_.params = ordered_json::object();
  }
  ordered_json& params() { return gap_.params; }
  // Adds a quote unless it has no id, its stance is full, or the same id was already given for
  // that stance. The limit is counted per stance, so many supporting quotes cannot crowd out
  // contradicting or boundary ones. Callers add their most telling evidence first, because
  // whatever comes after the limit is dropped.
  void evidence(const std::optional<std::string>& id, const char* stance) {
    if (!id) return;
    if (counts_[stance] >= index_.rules().maxEvidencePerStance) return;
    // The stance is part of the remembered value, so one piece of evidence may appear once as
    // supporting and again as boundary.
    if (!seen_.insert(*id + " " + stance).second) return;
    ++counts_[stance];
    gap_.evidence.push_back({*id, stance});
  }
  void relationships(const std::vector<const GapFacts::Relationship*>& relationships, const char* stance) {
    for (const auto* relationship : relationships) evidence(relationship->evidenceId, stance);
  }
  // Call this last and once, as it moves the candidate out of the draft. papers fills the boundary
  // and paper list, while patternPapers is the count that feeds the confidence; some rules pass a
  // count that differs from the size of the set. An explicit recency replaces the one computed
  // from papers.
  GapCandidate finish(const PaperSet& papers, std::int64_t patternPapers, double share,
                      std::optional<double> recency = std::nullopt) {
    gap_.boundary = index_.boundary(papers);
    gap_.paperIds.assign(papers.begin(), papers.end());
    gap_.confidence = gapConfidence(patternPapers, share, recency.value_or(index_.recency(papers)));
    return std::move(gap_);
  }

 private:
  const Index& index_;
  GapCandidate gap_;
  std::set<std::string> seen_;
  std::map<std::string, std::size_t> counts_;
};

ordered_json pairParams(const Pair& pair) {
  return ordered_json{{"from", namedJson(pair.from)}, {"to", namedJson(pair.to)}};
}

using Candidates = std::vector<GapCandidate>;

// relationship.sparse: two established variables (each in establishedPapers papers or more) linked, in
// either direction, in one paper only.
void sparseRelationships(const Index& index, Candidates& out) {
  // Joins a>b and b>a under one key with the smaller id first, so a link reported in opposite
  // directions by two papers counts as two papers and is not sparse.
  std::map<std::string, std::pair<PaperSet, std::vector<const Pair*>>> linked;  // "a|b" with a < b
  index.eachPair([&](const std::string&, const Pair& pair) {
    // A variable related to itself is not a link between two variables.
    if (pair.from.id == pair.to.id) return;
    const bool ordered = pair.from.id < pair.to.id;
    const std::string key = ordered ? pair.from.id + "|" + pair.to.id : pair.to.id + "|" + pair.from.id;
    auto& entry = linked[key];
    entry.first.insert(pair.papers.begin(), pair.papers.end());
    entry.second.push_back(&pair);
  });
  const std::int64_t established = index.rules().establishedPapers;
  for (const auto& [key, entry] : linked) {
    if (entry.first.size() != 1) continue;
    // The pair named first in the facts gives the from and to shown to the reader, even when the
    // single paper reports both directions.
    const Pair& pair = *entry.second.front();
    const auto fromPapers = static_cast<std::int64_t>(index.variablePapers(pair.from.id).size());
    const auto toPapers = static_cast<std::int64_t>(index.variablePapers(pair.to.id).size());
    if (fromPapers < established || toPapers < established) continue;
    Draft draft(index, "relationship.sparse", "relationship", key);
    draft.params() = pairParams(pair);
    draft.params()["fromPapers"] = fromPapers;
    draft.params()["toPapers"] = toPapers;
    draft.params()["linkedPapers"] = 1;
    for (const Pair* each : entry.second) draft.relationships(each->relationships, "supporting");
    // The strength comes from how well known the variables are, not from the one linking paper.
    // With 4 and 7 papers the count is 4, so confidence is 0.4 × 0.8 + 0.4 = 0.72, plus 0.2 if the
    // linking paper is recent.
    out.push_back(draft.finish(entry.first, std::min(fromPapers, toPapers), 1.0));
  }
}

// relationship.oneDirection: X → Y in patternPapers papers or more, Y → X in none, though the project
// also treats Y as a cause and X as an outcome elsewhere, so the reverse is a question its papers could ask.
void oneDirection(const Index& index, Candidates& out) {
  index.eachPair([&](const std::string& key, const Pair& pair) {
    if (pair.from.id == pair.to.id) return;
    if (static_cast<std::int64_t>(pair.papers.size()) < index.rules().patternPapers) return;
    // One paper reporting the reverse is enough to drop the candidate, whatever its result was.
    if (index.pair(pair.to.id, pair.from.id) != nullptr) return;
    // The direct reverse is already ruled out, so a link into X or out of Y found here belongs to
    // another pair. Without these two checks, a variable that the papers treat purely as a cause
    // would be proposed as an outcome.
    if (!index.everTarget(pair.from.id)) return;
    if (!index.everSource(pair.to.id)) return;
    Draft draft(index, "relationship.oneDirection", "relationship", key);
    draft.params() = pairParams(pair);
    draft.params()["papers"] = pair.papers.size();
    draft.relationships(pair.relationships, "supporting");
    out.push_back(draft.finish(pair.papers, static_cast<std::int64_t>(pair.papers.size()), 1.0));
  });
}

// contradiction.significance and contradiction.direction: one relationship with results on both sides
// across papers; the first side supports, the second contradicts, and both are listed.
void contradictions(const Index& index, Candidates& out, const char* rule, const char* field,
                    const char* first, const char* second, const char* firstKey, const char* secondKey) {
  index.eachPair([&](const std::string& key, const Pair& pair) {
    std::vector<const GapFacts::Relationship*> a, b;
    PaperSet aPapers, bPapers;
    for (const auto* relationship : pair.relationships) {
      const std::string& value =
          std::string_view(field) == "significance" ? relationship->significance : relationship->direction;
      // Any other value, such as an empty one, joins neither side, and its paper does not count
      // towards the candidate.
      if (value == first) {
        a.push_back(relationship);
        aPapers.insert(relationship->paperId);
      } else if (value == second) {
        b.push_back(relationship);
        bPapers.insert(relationship->paperId);
      }
    }
    if (aPapers.empty() || bPapers.empty()) return;
    // A paper with results on both sides is in both sets but counts once in this union, which
    // supplies the paper count for the confidence.
    PaperSet all = aPapers;
    all.insert(bPapers.begin(), bPapers.end());
    Draft draft(index, rule, "contradiction", key);
    draft.params() = pairParams(pair);
    draft.params()[std::string(firstKey) + "Papers"] = aPapers.size();
    draft.params()[std::string(secondKey) + "Papers"] = bPapers.size();
    draft.params()[firstKey] = index.titles(aPapers);
    draft.params()[secondKey] = index.titles(bPapers);
    draft.relationships(a, "supporting");
    draft.relationships(b, "contradicting");
    // The share measures how even the split is: 3 papers against 1 give 2 × 1 / 4 = 0.5, and 2
    // against 2 give 1.0. An even disagreement therefore ranks above a lone exception among the
    // same number of papers.
    const double lesser = static_cast<double>(std::min(aPapers.size(), bPapers.size()));
    const double share = 2.0 * lesser / static_cast<double>(aPapers.size() + bPapers.size());
    out.push_back(draft.finish(all, static_cast<std::int64_t>(all.size()), share));
  });
}

// The contexts of one kind that at least patternPapers papers of the project study, by papers, then name.
std::vector<std::pair<std::string, std::size_t>> projectContexts(
    const Index& index, const std::map<std::string, PaperSet>& byId) {
  std::vector<std::pair<std::string, std::size_t>> out;
  // The result comes out in id order, as the map holds it; contextCells applies the order by count
  // and name once it has resolved the names.
  for (const auto& [id, papers] : byId) {
    if (static_cast<std::int64_t>(papers.size()) >= index.rules().patternPapers)
      out.emplace_back(id, papers.size());
  }
  return out;
}

// context.relationship and context.theory: a relationship or theory studied in some contexts of a kind
// (patternPapers papers or more name one) while other contexts of that kind, well studied in the project,
// never hold it: the empty cells of the context matrix.
void contextCells(const Index& index, Candidates& out, const std::string& rule, const std::string& subject,
                  const PaperSet& papers, const ordered_json& params,
                  const std::vector<const GapFacts::Relationship*>& relationships,
                  const std::optional<std::string>& theoryId) {
  // Each context kind is judged separately, so one relationship or theory can yield several
  // candidates, one per kind with empty cells.
  for (const auto& [kind, byId] : index.contextPapers()) {
    std::set<std::string> studiedIds;
    PaperSet withKind;
    // Collects the contexts of this kind that the subject's papers name, and the papers that name
    // one. Papers silent about this kind are left out, because they cannot show where the subject
    // was or was not studied.
    for (const std::string& paperId : papers) {
      for (const auto* context : index.paperContexts(paperId)) {
        if (context->kind != kind) continue;
        studiedIds.insert(context->id);
        withKind.insert(paperId);
      }
    }
    if (static_cast<std::int64_t>(withKind.size()) < index.rules().patternPapers) continue;
    auto candidates = projectContexts(index, byId);
    // Starts from the contexts well studied in the project and removes those the subject already
    // covers, even if just one paper covers them. What is left are the empty cells, and with none
    // left there is no gap for this kind.
    std::erase_if(candidates, [&](const auto& entry) { return studiedIds.contains(entry.first); });
    if (candidates.empty()) continue;
    auto nameOf = [&](const std::string& id) { return index.name(id); };
    std::vector<std::pair<std::size_t, std::string>> missing;
    for (const auto& [id, count] : candidates) missing.emplace_back(count, nameOf(id));
    // The context with the most papers comes first, and equal counts go by name, so the names that
    // survive the listing limit are the best studied ones.
    std::sort(missing.begin(), missing.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<std::string> studied;
    for (const std::string& id : studiedIds) studied.push_back(nameOf(id));
    std::sort(studied.begin(), studied.end());
    // The kind is part of the subject to keep the keys of one relationship's or theory's
    // candidates distinct.
    Draft draft(index, rule, kind == "population" ? "population" : "context", subject + ":" + kind);
    draft.params() = params;
    draft.params()["contextKind"] = kind;
    draft.params()["papers"] = withKind.size();
    std::vector<std::string> missingNames;
    for (const auto& entry : missing) missingNames.push_back(entry.second);
    draft.params()["studied"] = limitedNames(studied, index.rules().maxNamesListed);
    draft.params()["missing"] = limitedNames(missingNames, index.rules().maxNamesListed);
    // The full count is kept because the list of names may have been cut short.
    draft.params()["missingCount"] = missing.size();
    draft.relationships(relationships, "supporting");
    // For a theory the relationships list is empty, so its support comes from the links that tie
    // these papers to the theory. Other theories in the same papers are passed over.
    if (theoryId) {
      for (const std::string& paperId : withKind) {
        for (const auto* theory : index.paperTheories(paperId)) {
          if (theory->id == *theoryId) draft.evidence(theory->evidenceId, "supporting");
        }
      }
    }
    // The quotes that name the studied contexts are marked as boundary: they show where the claim
    // holds, not that it holds.
    for (const std::string& paperId : withKind) {
      for (const auto* context : index.paperContexts(paperId)) {
        if (context->kind == kind) draft.evidence(context->evidenceId, "boundary");
      }
    }
    // Three missing and one studied context give a share of 0.75; two missing and three studied
    // give 0.4. The studied side counts each context the subject covers, however few papers it
    // has, while the missing side holds well studied ones. The sum cannot be zero, as missing is
    // not empty here.
    const double share =
        static_cast<double>(missing.size()) / static_cast<double>(missing.size() + studied.size());
    out.push_back(draft.finish(withKind, static_cast<std::int64_t>(withKind.size()), share));
  }
}

// Relationship and theory candidates go to separate lists so that findGapCandidates can limit each
// rule by itself; in a shared list, one could push out the other.
void contextGaps(const Index& index, Candidates& relationshipGaps, Candidates& theoryGaps) {
  index.eachPair([&](const std::string& key, const Pair& pair) {
    contextCells(index, relationshipGaps, "context.relationship", key, pair.papers, pairParams(pair),
                 pair.relationships, std::nullopt);
  });
  for (const auto& [theoryId, papers] : index.theoryPapers()) {
    contextCells(index, theoryGaps, "context.theory", theoryId, papers,
                 ordered_json{{"theory", namedJson({theoryId, index.name(theoryId)})}}, {}, theoryId);
  }
}

// theory.unexplained: a relationship of patternPapers papers or more, none of which names a theory.
void unexplained(const Index& index, Candidates& out) {
  index.eachPair([&](const std::string& key, const Pair& pair) {
    if (static_cast<std::int64_t>(pair.papers.size()) < index.rules().patternPapers) return;
    // A single paper with any theory link ends the candidate. The facts tie a theory to a paper,
    // not to a relationship, so a theory named there may be the explanation.
    for (const std::string& paperId : pair.papers) {
      if (!index.paperTheories(paperId).empty()) return;
    }
    Draft draft(index, "theory.unexplained", "theory", key);
    draft.params() = pairParams(pair);
    draft.params()["papers"] = pair.papers.size();
    draft.relationships(pair.relationships, "supporting");
    out.push_back(draft.finish(pair.papers, static_cast<std::int64_t>(pair.papers.size()), 1.0));
  });
}

// theory.unapplied: an established theory and an established relationship (each in establishedPapers
// papers or more) that no paper of the project brings together.
void unapplied(const Index& index, Candidates& out) {
  const std::int64_t established = index.rules().establishedPapers;
  // The established theories are picked once, before the walk over pairs. The set pointers refer
  // into the index, which does not change while the rule runs.
  std::vector<std::pair<Named, const PaperSet*>> theories;
  for (const auto& [theoryId, papers] : index.theoryPapers()) {
    if (static_cast<std::int64_t>(papers.size()) < established) continue;
    theories.push_back({{theoryId, index.name(theoryId)}, &papers});
  }
  if (theories.empty()) return;
  index.eachPair([&](const std::string& key, const Pair& pair) {
    if (static_cast<std::int64_t>(pair.papers.size()) < established) return;
    for (const auto& [theory, theoryPapers] : theories) {
      // One shared paper is enough to say that the theory and the relationship have met.
      const bool together = std::any_of(pair.papers.begin(), pair.papers.end(),
                                        [&](const std::string& id) { return theoryPapers->contains(id); });
      if (together) continue;
      Draft draft(index, "theory.unapplied", "theory", theory.id + ":" + key);
      draft.params() = pairParams(pair);
      draft.params()["theory"] = namedJson(theory);
      draft.params()["theoryPapers"] = theoryPapers->size();
      draft.params()["pairPapers"] = pair.papers.size();
      // The theory's quotes are supporting and the relationship's are boundary, so each group has
      // its own limit and neither can use up the other's places.
      for (const std::string& paperId : *theoryPapers) {
        for (const auto* link : index.paperTheories(paperId)) {
          if (link->id == theory.id) draft.evidence(link->evidenceId, "supporting");
        }
      }
      draft.relationships(pair.relationships, "boundary");
      // The union describes the boundary, but the strength is the smaller of the two counts. A
      // theory in 6 papers and a relationship in 4 have no paper in common, so the candidate lists
      // 10 papers and is scored with 4.
      PaperSet papers = pair.papers;
      papers.insert(theoryPapers->begin(), theoryPapers->end());
      const auto strength = static_cast<std::int64_t>(std::min(theoryPapers->size(), pair.papers.size()));
      out.push_back(draft.finish(papers, strength, 1.0));
    }
  });
}

// variable.onlyIndependent: a variable of establishedPapers papers or more that is only ever an IV: no
// paper gives it the role of DV or mediator, and no relationship leads to it.
void onlyIndependent(const Index& index, Candidates& out) {
  // Gathers the roles each variable has across papers. Variables that appear in relationships but
  // have no link of their own are not in this map and so are not considered.
  std::map<std::string, std::vector<const GapFacts::Link*>> links;
  for (const auto& link : index.facts().variables) links[link.id].push_back(&link);
  for (const auto& [variableId, variableLinks] : links) {
    const PaperSet& papers = index.variablePapers(variableId);
    if (static_cast<std::int64_t>(papers.size()) < index.rules().establishedPapers) continue;
    if (index.everTarget(variableId)) continue;
    // A dv or mediator role in one paper rules the variable out, while roles other than these two
    // do not. Since such roles alone prove nothing, the variable must also be an iv in some paper
    // or the source of a relationship.
    bool onlyIv = true;
    bool anyIv = false;
    for (const auto* link : variableLinks) {
      if (link->kind == "dv" || link->kind == "mediator") onlyIv = false;
      if (link->kind == "iv") anyIv = true;
    }
    if (!onlyIv || !(anyIv || index.everSource(variableId))) continue;
    Draft draft(index, "variable.onlyIndependent", "variable", variableId);
    draft.params()["variable"] = namedJson({variableId, index.variableName(variableId)});
    draft.params()["papers"] = papers.size();
    for (const auto* link : variableLinks) draft.evidence(link->evidenceId, "supporting");
    draft.relationships(index.relationshipsFrom(variableId), "supporting");
    out.push_back(draft.finish(papers, static_cast<std::int64_t>(papers.size()), 1.0));
  }
}

// methodological.oneFamily: every paper of a relationship whose design is known (methodPapers or more)
// uses designs of one family only.
void oneFamily(const Index& index, Candidates& out) {
  index.eachPair([&](const std::string& key, const Pair& pair) {
    std::set<std::string> families;
    PaperSet classified;
    std::set<std::string> methodNames;
    std::vector<const GapFacts::Link*> used;
    for (const std::string& paperId : pair.papers) {
      for (const auto* method : index.paperMethods(paperId)) {
        // The name is tried first, and the detail is read when the name tells nothing. A method
        // that neither text classifies is skipped: it does not break the single family, and its
        // paper does not count unless another method there is classified.
        std::string family = methodFamily(method->name);
        if (family.empty()) family = methodFamily(method->detail);
        if (family.empty()) continue;
        families.insert(family);
        classified.insert(paperId);
        methodNames.insert(method->name);
        used.push_back(method);
      }
    }
    // Rejects two or more families and also none, so reading the first element of families below
    // is valid.
    if (families.size() != 1) return;
    if (static_cast<std::int64_t>(classified.size()) < index.rules().methodPapers) return;
    Draft draft(index, "methodological.oneFamily", "methodological", key);
    draft.params() = pairParams(pair);
    draft.params()["family"] = *families.begin();
    draft.params()["papers"] = classified.size();
    // The set has removed repeated names and put them in order. This list is written in full,
    // without the limit that limitedNames applies.
    draft.params()["methods"] =
        ordered_json(std::vector<std::string>(methodNames.begin(), methodNames.end()));
    for (const auto* method : used) draft.evidence(method->evidenceId, "supporting");
    draft.relationships(pair.relationships, "boundary");
    out.push_back(draft.finish(classified, static_cast<std::int64_t>(classified.size()), 1.0));
  });
}

// temporal.old: every dated paper of a relationship (patternPapers or more) is older than staleYears.
void oldEvidence(const Index& index, Candidates& out) {
  // Uses the same threshold as Index::recency. With referenceYear 2024 and staleYears 5 it is
  // 2019, and a single paper from 2019 or later ends the candidate.
  const std::int64_t newest = index.rules().referenceYear - index.rules().staleYears;
  index.eachPair([&](const std::string& key, const Pair& pair) {
    PaperSet dated;
    std::int64_t latest = 0;
    for (const std::string& paperId : pair.papers) {
      const auto* paper = index.paper(paperId);
      // Undated papers neither block the candidate nor count towards it, as nothing can be said
      // about their age.
      if (paper == nullptr || !paper->year) continue;
      if (*paper->year >= newest) return;
      dated.insert(paperId);
      latest = std::max(latest, *paper->year);
    }
    if (static_cast<std::int64_t>(dated.size()) < index.rules().patternPapers) return;
    Draft draft(index, "temporal.old", "temporal", key);
    draft.params() = pairParams(pair);
    draft.params()["papers"] = dated.size();
    draft.params()["latestYear"] = latest;
    draft.params()["staleYears"] = index.rules().staleYears;
    draft.relationships(pair.relationships, "supporting");
    // The explicit recency of 1.0 is needed because each paper here is older than the threshold,
    // so the computed value would be 0 and the gap would lose 0.2 for the very thing it reports.
    // Three dated papers score 0.4 × 0.6 + 0.4 + 0.2 = 0.84.
    out.push_back(draft.finish(dated, static_cast<std::int64_t>(dated.size()), 1.0, 1.0));
  });
}

// statement.limitation and statement.futureResearch: the papers' own lines, each quoting its evidence.
void statements(const Index& index, Candidates& out) {
  // Makes one candidate per statement, with no threshold, because the authors name the gap
  // themselves. Any fieldKey other than "limitations" is treated as future research. The evidence
  // id is the subject that tells the statements apart.
  for (const auto& statement : index.facts().statements) {
    const bool limitation = statement.fieldKey == "limitations";
    Draft draft(index, limitation ? "statement.limitation" : "statement.futureResearch",
                statementGapType(statement.text), statement.evidenceId);
    const auto* paper = index.paper(statement.paperId);
    draft.params()["text"] = statement.text;
    draft.params()["paper"] = namedJson({statement.paperId, paper == nullptr ? std::string() : paper->title});
    draft.evidence(statement.evidenceId, "supporting");
    // One paper with a full share scores 0.08 + 0.4 = 0.48, or 0.68 when the paper is recent, so
    // recent statements sort before older ones.
    out.push_back(draft.finish(PaperSet{statement.paperId}, 1, 1.0));
  }
}

// Appends the best candidates of one list to out and leaves out's earlier entries alone, so
// results stay grouped by rule and are not ranked across rules. The key decides between equal
// confidences, which makes the cut repeatable. The contents of gaps are moved away and must not be
// used afterwards.
void keepStrongest(Candidates& gaps, std::size_t limit, Candidates& out) {
  std::stable_sort(gaps.begin(), gaps.end(), [](const GapCandidate& a, const GapCandidate& b) {
    return a.confidence != b.confidence ? a.confidence > b.confidence : a.key < b.key;
  });
  if (gaps.size() > limit) gaps.resize(limit);
  for (auto& gap : gaps) out.push_back(std::move(gap));
}

}  // namespace

// Weighs the paper count, the share and the recency at 0.4, 0.4 and 0.2, so the result lies
// between 0 and 1. The count stops growing at five papers, and a negative count is taken as zero.
// Two papers with share 0.5 and recency 1.0 give 0.16 + 0.2 + 0.2 = 0.56. Rounding to two decimals
// makes close values equal, which leaves their order to the key in keepStrongest.
double gapConfidence(std::int64_t papers, double share, double recency) {
  const double count = std::min(1.0, static_cast<double>(std::max<std::int64_t>(papers, 0)) / 5.0);
  const double value = 0.4 * count + 0.4 * std::clamp(share, 0.0, 1.0) + 0.2 * std::clamp(recency, 0.0, 1.0);
  return std::round(value * 100.0) / 100.0;
}

// The families are tested in a fixed order and the first match wins, so "survey experiment" is a
// survey. Moving a block changes how mixed descriptions are classified. Empty means no keyword
// matched, which oneFamily takes as a sign to try the method's detail.
std::string methodFamily(const std::string& nameOrDetail) {
  const std::string text = asciiLower(nameOrDetail);
  if (containsAny(
          text, {"survey", "questionnaire", "cross-sectional", "cross sectional", "\xE9\x97\xAE\xE5\x8D\xB7",
                 "\xE5\x95\x8F\xE5\x8D\xB7", "\xE8\xB0\x83\xE6\x9F\xA5", "\xE8\xAA\xBF\xE6\x9F\xA5",
                 "\xE6\xA8\xAA\xE6\x96\xAD\xE9\x9D\xA2", "\xE6\xA8\xAA\xE6\x88\xAA\xE9\x9D\xA2"}))
    return "survey";  // 问卷 問卷 调查 調查 横断面 横截面
  if (containsAny(text, {"experiment", "\xE5\xAE\x9E\xE9\xAA\x8C", "\xE5\xAF\xA6\xE9\xA9\x97"}))
    return "experiment";  // 实验 實驗
  if (containsAny(text,
                  {"interview", "case stud", "ethnograph", "focus group", "grounded theory", "qualitative",
                   "\xE8\xAE\xBF\xE8\xB0\x88", "\xE8\xA8\xAA\xE8\xAB\x87", "\xE6\xA1\x88\xE4\xBE\x8B",
                   "\xE6\x89\x8E\xE6\xA0\xB9", "\xE8\xB4\xA8\xE6\x80\xA7", "\xE8\xB3\xAA\xE6\x80\xA7"}))
    return "qualitative";  // 访谈 訪談 案例 扎根 质性 質性
  if (containsAny(text,
                  {"panel data", "archival", "secondary data", "difference-in-differences", "bibliometric",
                   "\xE9\x9D\xA2\xE6\x9D\xBF", "\xE5\x8F\x8C\xE9\x87\x8D\xE5\xB7\xAE\xE5\x88\x86",
                   "\xE9\x9B\x99\xE9\x87\x8D\xE5\xB7\xAE\xE5\x88\x86"}))
    return "archival";  // 面板 双重差分 雙重差分
  return {};
}

// Picks one type by the first keyword group that matches, so the order of the groups is part of
// the result. "Student samples from one country" is population, though "countr" would also match
// context. Put narrower groups before broader ones when adding words.
std::string statementGapType(const std::string& text) {
  const std::string lowered = asciiLower(text);
  if (containsAny(lowered,
                  {"population", "student", "participant", "employee", "respondent",
                   "\xE4\xBA\xBA\xE7\xBE\xA4", "\xE5\xAD\xA6\xE7\x94\x9F", "\xE5\xAD\xB8\xE7\x94\x9F",
                   "\xE5\x91\x98\xE5\xB7\xA5", "\xE5\x93\xA1\xE5\xB7\xA5"}))
    return "population";  // 人群 学生 學生 员工 員工
  // "method" is a broad stem, so this group takes a line such as "other methods could test the
  // theory" before the theory group sees it.
  if (containsAny(lowered, {"cross-sectional", "cross sectional", "longitudinal", "self-report",
                            "common method", "sample size", "method", "qualitative", "experiment",
                            "\xE6\xA8\xAA\xE6\x96\xAD\xE9\x9D\xA2", "\xE7\xBA\xB5\xE5\x90\x91",
                            "\xE7\xB8\xB1\xE5\x90\x91", "\xE6\xA0\xB7\xE6\x9C\xAC",
                            "\xE6\xA8\xA3\xE6\x9C\xAC", "\xE6\x96\xB9\xE6\xB3\x95"}))
    return "methodological";  // 横断面 纵向 縱向 样本 樣本 方法
  // Cut stems such as "countr" and "industr" match both singular and plural forms, and "generaliz"
  // and "generalis" cover both spellings.
  if (containsAny(lowered,
                  {"countr", "cultur", "industr", "region", "context", "generaliz", "generalis",
                   "\xE5\x9B\xBD\xE5\xAE\xB6", "\xE5\x9C\x8B\xE5\xAE\xB6", "\xE6\x96\x87\xE5\x8C\x96",
                   "\xE8\xA1\x8C\xE4\xB8\x9A", "\xE8\xA1\x8C\xE6\xA5\xAD", "\xE5\x9C\xB0\xE5\x8C\xBA",
                   "\xE5\x9C\xB0\xE5\x8D\x80", "\xE6\x83\x85\xE5\xA2\x83"}))
    return "context";  // 国家 國家 文化 行业 行業 地区 地區 情境
  if (containsAny(lowered, {"theor", "\xE7\x90\x86\xE8\xAE\xBA", "\xE7\x90\x86\xE8\xAB\x96"}))
    return "theory";
  if (containsAny(lowered,
                  {"variable", "mediat", "moderat", "construct", "factor", "\xE5\x8F\x98\xE9\x87\x8F",
                   "\xE8\xAE\x8A\xE9\x87\x8F", "\xE4\xB8\xAD\xE4\xBB\x8B", "\xE8\xB0\x83\xE8\x8A\x82",
                   "\xE8\xAA\xBF\xE7\xAF\x80"}))
    return "variable";  // 变量 變量 中介 调节 調節
  if (containsAny(lowered,
                  {"over time", "time period", "\xE6\x97\xB6\xE9\x97\xB4", "\xE6\x99\x82\xE9\x96\x93"}))
    return "temporal";  // 时间 時間
  // The fallback, so a statement always gets a type even when no keyword is found.
  return "relationship";
}

// Builds the index once and runs the rules in a fixed order, which is also the order of the groups
// in the result. Each rule fills a fresh list that is cut to maxPerRule before it joins the
// output, so a rule with many findings cannot crowd out the others.
std::vector<GapCandidate> findGapCandidates(const GapFacts& facts, const GapRules& rules) {
  const Index index(facts, rules);
  Candidates out;
  const std::size_t limit = rules.maxPerRule;
  const auto run = [&](auto&& rule) {
    Candidates found;
    rule(found);
    keepStrongest(found, limit, out);
  };
  run([&](Candidates& found) { sparseRelationships(index, found); });
  run([&](Candidates& found) { oneDirection(index, found); });
  run([&](Candidates& found) {
    contradictions(index, found, "contradiction.significance", "significance", "significant",
                   "non_significant", "significant", "nonSignificant");
  });
  run([&](Candidates& found) {
    contradictions(index, found, "contradiction.direction", "direction", "positive", "negative", "positive",
                   "negative");
  });
  // contextGaps fills this as a second output while the run below handles the relationship list,
  // so it has to be cut and appended after that run.
  Candidates theoryContexts;
  run([&](Candidates& found) { contextGaps(index, found, theoryContexts); });
  keepStrongest(theoryContexts, limit, out);
  run([&](Candidates& found) { unexplained(index, found); });
  run([&](Candidates& found) { unapplied(index, found); });
  run([&](Candidates& found) { onlyIndependent(index, found); });
  run([&](Candidates& found) { oneFamily(index, found); });
  run([&](Candidates& found) { oldEvidence(index, found); });
  Candidates limitations, future;
  statements(index, limitations);
  // Both statement rules come out of one pass over the facts. Future research candidates are moved
  // to their own list here, so limitations and future research each get the full limit.
  std::erase_if(limitations, [&](GapCandidate& gap) {
    if (gap.rule != "statement.futureResearch") return false;
    future.push_back(std::move(gap));
    return true;
  });
  keepStrongest(limitations, limit, out);
  keepStrongest(future, limit, out);
  return out;
}

}  // namespace quorvel::intelligence
