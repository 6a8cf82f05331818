// A project's research gaps as kept: the finder's candidates, refreshed on every run, and the gaps the
// researcher saved, accepted, rejected or wrote, which a run never touches. A gap proposed by a rule is
// known by its rule key, so a rejected one is never proposed again. Record shapes:
// commands/intelligence_commands.cpp. Every check runs before the first write.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/intelligence/gaps.h"
#include "db/database.h"

namespace quorvel::intelligence {

// The project's papers and what they hold, as the rules read them. AppError when the project is gone.
GapFacts loadGapFacts(db::Executor& db, const std::string& projectId);

// The rules with this year as the reference year.
GapRules currentGapRules();

struct GapRun {
  std::int64_t proposed = 0;   // new candidates
  std::int64_t refreshed = 0;  // candidates of an earlier run proposed again, updated in place
  std::int64_t removed = 0;    // candidates of an earlier run no rule proposes any more
  std::int64_t kept = 0;       // proposals left alone because the researcher decided on them
};
nlohmann::ordered_json toJson(const GapRun& run);

// Runs the rules over the project and stores their candidates in one transaction.
GapRun findProjectGaps(db::Database& db, const std::string& projectId, const GapRules& rules);

// Gap records, strongest first.
nlohmann::ordered_json listGaps(db::Executor& db, const std::string& projectId);
nlohmann::ordered_json loadGap(db::Executor& db, const std::string& gapId);

// What the researcher writes; nothing given stays as it was.
struct GapFields {
  std::optional<std::string> gapType;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> boundary;      // "" clears it
  std::optional<std::string> whyItMatters;  // "" clears it
  std::optional<double> confidence;
  std::optional<std::string> status;
};

// A gap the researcher writes (title and type required; status "saved" unless given).
nlohmann::ordered_json createGap(db::Executor& db, const std::string& projectId, const GapFields& fields);
// Changes the fields given. Editing a candidate's texts makes it the researcher's: it is saved, so a run
// no longer replaces it, and it shows the texts as written instead of the rule's.
nlohmann::ordered_json updateGap(db::Database& db, const std::string& gapId, const GapFields& fields);
void deleteGap(db::Executor& db, const std::string& gapId);

// Attaches an evidence item of one of the project's papers (stance supporting, contradicting or boundary).
// Removing takes one stance, or every stance when none is given. Either change saves a candidate.
nlohmann::ordered_json addGapEvidence(db::Database& db, const std::string& gapId,
                                      const std::string& evidenceId, const std::string& stance);
nlohmann::ordered_json removeGapEvidence(db::Database& db, const std::string& gapId,
                                         const std::string& evidenceId,
                                         const std::optional<std::string>& stance);

}  // namespace quorvel::intelligence
