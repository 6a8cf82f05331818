// The stored names of one kind of entity (theories, variables, methods or contexts), with the aliases of
// theories and variables, under the keys of names.h: how a name from a card finds the entity it means.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/database.h"

namespace quorvel::intelligence {

enum class EntityKind { Theory, Variable, Method, Context };

// "theory", "variable", "method" or "context"; nothing for any other word.
std::optional<EntityKind> entityKindNamed(std::string_view name);

struct NamedEntity {
  std::string id;
  std::string name;  // the canonical name
};

class NameIndex {
 public:
  // Every entity of the kind and its aliases. Contexts are found by their kind and name together.
  static NameIndex load(db::Executor& db, EntityKind kind);

  // The entity a name (or alias) means; `contextKind` only for contexts.
  const NamedEntity* find(std::string_view name, std::string_view contextKind = {}) const;
  // Makes `name` find `entity` from now on (a new entity, or a new alias of one), unless it finds one
  // already.
  void add(std::string_view name, const NamedEntity& entity, std::string_view contextKind = {});

 private:
  std::unordered_map<std::string, NamedEntity> byKey_;
};

}  // namespace quorvel::intelligence
