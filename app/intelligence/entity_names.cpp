/*
 * Builds an in-memory lookup from stored names and aliases to the entity they mean.
 * NameIndex::load runs the queries for one kind, and each row passes through add, which turns the
 * name into a key with nameKey. find builds its key the same way, so both sides must keep sharing
 * keyOf or lookups would miss. The index is a snapshot: an entity stored after load is found once
 * the caller also passes it to add.
 */
#include "app/intelligence/entity_names.h"

#include "app/base/row_values.h"
#include "app/intelligence/names.h"

namespace quorvel::intelligence {
namespace {

namespace rows = library::rows;

constexpr const char* kTheoryNames = "SELECT id, canonical_name FROM theories";
constexpr const char* kTheoryAliases =
    "SELECT a.alias, t.id, t.canonical_name FROM theory_aliases a JOIN theories t ON t.id = a.theory_id";
constexpr const char* kVariableNames = "SELECT id, canonical_name FROM variables";
constexpr const char* kVariableAliases =
    "SELECT a.alias, v.id, v.canonical_name FROM variable_aliases a JOIN variables v ON v.id = a.variable_id";
constexpr const char* kMethodNames = "SELECT id, canonical_name FROM methods";
constexpr const char* kContextNames = "SELECT id, kind, canonical_name FROM contexts";

// A context's key puts its kind before the name, split by a unit separator, so the same name under
// two kinds stays two entries. An empty kind gives the plain name key.
std::string keyOf(std::string_view name, std::string_view contextKind) {
  return contextKind.empty() ? nameKey(name) : std::string(contextKind) + '\x1f' + nameKey(name);
}

}  // namespace

std::optional<EntityKind> entityKindNamed(std::string_view name) {
  if (name == "theory") return EntityKind::Theory;
  if (name == "variable") return EntityKind::Variable;
  if (name == "method") return EntityKind::Method;
  if (name == "context") return EntityKind::Context;
  return std::nullopt;
}

NameIndex NameIndex::load(db::Executor& db, EntityKind kind) {
  NameIndex index;
  const auto addRows = [&](const char* sql, const char* nameColumn, bool withKind) {
    for (const auto& row : db.select(sql)) {
      index.add(rows::text(row, nameColumn), {rows::text(row, "id"), rows::text(row, "canonical_name")},
                withKind ? rows::text(row, "kind") : std::string());
    }
  };
  // Canonical names first: a name that is one entity's and another's alias finds the first.
  switch (kind) {
    case EntityKind::Theory:
      addRows(kTheoryNames, "canonical_name", false);
      addRows(kTheoryAliases, "alias", false);
      break;
    case EntityKind::Variable:
      addRows(kVariableNames, "canonical_name", false);
      addRows(kVariableAliases, "alias", false);
      break;
    case EntityKind::Method:
      addRows(kMethodNames, "canonical_name", false);
      break;
    case EntityKind::Context:
      addRows(kContextNames, "canonical_name", true);
      break;
  }
  return index;
}

// The pointer refers into this index, so it must not outlive it. Later add calls leave it valid,
// since unordered_map does not move its elements. Null means the name is unknown.
const NamedEntity* NameIndex::find(std::string_view name, std::string_view contextKind) const {
  const auto found = byKey_.find(keyOf(name, contextKind));
  return found == byKey_.end() ? nullptr : &found->second;
}

void NameIndex::add(std::string_view name, const NamedEntity& entity, std::string_view contextKind) {
  // try_emplace leaves an existing entry alone, which is what makes the load order decide who owns
  // a shared name.
  byKey_.try_emplace(keyOf(name, contextKind), entity);
}

}  // namespace quorvel::intelligence
