// Entities suggested from one paper's Research Card, and the researcher's acceptance of them. Suggesting
// never writes; accepting writes exactly the suggestions given (as suggested or edited), in one
// transaction, each link carrying the evidence item behind its card line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "db/database.h"

namespace quorvel::intelligence {

// {paperId, suggestions: Suggestion[]} (commands/intelligence_commands.cpp): the theories, variables,
// methods, contexts, findings and relationships the card's lines name, researcher's and AI's alike, matched
// to stored names and aliases. Lines whose only evidence the researcher rejected are left out. AppError for
// a paper that is not in the Library.
nlohmann::ordered_json suggestCardEntities(db::Executor& db, const std::string& paperId);

// Writes the suggestions (a JSON array of Suggestion records) for the paper and returns AcceptedEntities.
// Every suggestion is checked first; any fault refuses them all with an AppError naming it.
nlohmann::ordered_json acceptEntitySuggestions(db::Database& db, const std::string& paperId,
                                               const nlohmann::json& suggestions);

}  // namespace quorvel::intelligence
