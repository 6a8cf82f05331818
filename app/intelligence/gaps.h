// The gap finder's rules: what a project's accepted entities say nobody has studied yet, where its papers
// disagree, and what its papers say themselves is missing. Pure work over facts loaded once
// (gaps_store.h loads and keeps them): every rule is explicit, bounded by the papers behind it, and names
// the evidence items it stands on. A rule returns its parameters, never prose: the screens render titles
// from the catalogues, and gaps_text.h renders the English kept in the database.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::intelligence {

// One project's entities as the rules read them; names are the canonical ones.
struct GapFacts {
  struct Paper {
    std::string id;
    std::string title;
    std::optional<std::int64_t> year;
  };
  struct Relationship {
    std::string paperId;
    std::string fromId, fromName, toId, toName;
    std::string direction;     // positive, negative, mixed, none, unknown
    std::string significance;  // significant, non_significant, mixed, not_reported
    std::optional<std::string> evidenceId;
  };
  struct Link {  // a paper's theory, variable, method or context
    std::string paperId;
    std::string id;
    std::string name;
    std::string kind;  // a variable's role, a context's kind, a method's category
    std::string detail;
    std::optional<std::string> evidenceId;
  };
  struct Statement {  // a limitation or future-research line of a card, with its evidence item
    std::string paperId;
    std::string evidenceId;
    std::string fieldKey;  // limitations or futureResearch
    std::string text;
  };
  std::vector<Paper> papers;
  std::vector<Relationship> relationships;
  std::vector<Link> theories, variables, methods, contexts;
  std::vector<Statement> statements;
};

// The thresholds of the rules. Defaults are what the finder runs with.
struct GapRules {
  std::int64_t referenceYear = 2026;      // "now" for recency and the temporal rule
  std::int64_t staleYears = 10;           // evidence older than this is old
  std::int64_t establishedPapers = 3;     // a variable or theory this widely used is established
  std::int64_t patternPapers = 2;         // the fewest papers a pattern over a relationship needs
  std::int64_t methodPapers = 3;          // ... and a one-method-family pattern
  std::size_t maxPerRule = 200;           // the strongest this many of each rule are proposed
  std::size_t maxEvidencePerStance = 12;  // evidence rows a gap keeps per stance
  std::size_t maxNamesListed = 6;         // contexts or papers named in parameters
};

struct GapEvidenceRef {
  std::string evidenceId;
  std::string stance;  // supporting, contradicting, boundary
};

// What a claim is limited to: the papers behind it, their years and contexts.
struct GapBoundary {
  std::int64_t papers = 0;
  std::optional<std::int64_t> yearFrom, yearTo;
  std::vector<std::string> contexts;
};

struct GapCandidate {
  std::string key;      // rule and subject, stable across runs: "<rule>:<ids>"
  std::string rule;     // relationship.sparse, relationship.oneDirection, contradiction.significance,
                        // contradiction.direction, context.relationship, context.theory, theory.unexplained,
                        // theory.unapplied, variable.onlyIndependent, methodological.oneFamily, temporal.old,
                        // statement.limitation, statement.futureResearch
  std::string gapType;  // a gaps.gap_type value
  nlohmann::ordered_json params;  // names, ids and counts the texts are made from
  GapBoundary boundary;
  double confidence = 0;  // see gapConfidence
  std::vector<GapEvidenceRef> evidence;
  std::vector<std::string> paperIds;
};

// confidence = 0.4·min(1, papers/5) + 0.4·share + 0.2·recency, rounded to two places: `papers` the papers
// forming the pattern, `share` how fully they form it (1 when all do), `recency` the share of them from
// the last staleYears (the temporal rule passes 1: its strength is that none is recent).
double gapConfidence(std::int64_t papers, double share, double recency);

// "survey", "experiment", "qualitative", "archival", or empty: the design family a method name or detail
// belongs to (English and Chinese), for the methodological rule.
std::string methodFamily(const std::string& nameOrDetail);

// The gap type a limitation or future-research line speaks of, by its words; "relationship" when none.
std::string statementGapType(const std::string& text);

// Every rule over the facts, strongest first within each rule, rules in the order of GapCandidate::rule.
std::vector<GapCandidate> findGapCandidates(const GapFacts& facts, const GapRules& rules = {});

}  // namespace quorvel::intelligence
