// The entity tables read back and kept tidy: theories and variables across papers (for the whole Library or
// one project), relationships, the theory matrix, one paper's accepted entities, and the researcher's
// merges, renames and removals. Record shapes: commands/intelligence_commands.cpp.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::intelligence {

// projectId: only that project's papers count (AppError when it does not exist).
nlohmann::ordered_json listTheories(db::Executor& db, const std::optional<std::string>& projectId);
nlohmann::ordered_json listVariables(db::Executor& db, const std::optional<std::string>& projectId);
nlohmann::ordered_json listRelationships(db::Executor& db, const std::optional<std::string>& projectId,
                                         const std::optional<std::string>& variableId);
nlohmann::ordered_json loadTheoryMatrix(db::Executor& db, const std::optional<std::string>& projectId);

nlohmann::ordered_json listPaperEntities(db::Executor& db, const std::string& paperId);

// Removes one link of a paper (kind: theory, variable, method, context, finding, relationship); the entity
// stays. AppError when the paper holds no such link.
void removePaperEntity(db::Executor& db, const std::string& paperId, const std::string& kind,
                       const std::string& id);

// Moves every link of `mergeIds` to `keepId` and deletes them (kind: theory, variable, method, context). A
// paper linked to both keeps one link, with the evidence of either. Theories and variables keep the merged
// names and aliases as aliases of `keepId`. Returns {keepId, merged, aliases}.
nlohmann::ordered_json mergeEntities(db::Database& db, const std::string& kind, const std::string& keepId,
                                     const std::vector<std::string>& mergeIds);

// Renames an entity (a theory's or variable's old name stays as an alias) and sets its description (a
// variable's definition). Refuses a name another entity of the kind has.
void updateEntity(db::Database& db, const std::string& kind, const std::string& id,
                  const std::optional<std::string>& name, const std::optional<std::string>& description);

}  // namespace quorvel::intelligence
