// Reading the lines of Research Card fields into the entities they name: theories, variables with their
// roles, methods, study contexts, findings and relationships between variables. Pure text work, English and
// Chinese, without the database: suggestions.cpp matches what this finds to stored entities and evidence.
// The reading is deliberately literal: a line it cannot read yields nothing rather than a guess.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::intelligence {

// One line of a card field: the claim without its bullet, numbering or AI-inference marker.
struct CardLine {
  std::string text;
  bool inferred = false;  // the line carried the AI-inference marker
};

// The field's text cut into lines (also at "; " lists an AI merge never makes); empty lines dropped.
std::vector<CardLine> splitCardLines(std::string_view fieldText);

struct TheoryMention {
  std::string name;
  std::vector<std::string> aliases;  // an abbreviation in brackets: "Technology Acceptance Model (TAM)"
  std::string usageType = "used";    // used, extended, tested, contradicted
};

struct VariableMention {
  std::string name;
  std::vector<std::string> aliases;
  std::string role = "other";  // iv, dv, mediator, moderator, control, other
  std::string definition;
  std::string scale;
};

struct MethodMention {
  std::string name;
  std::string category;  // design (methodology) or analysis (analysis methods)
  std::string detail;
};

struct ContextMention {
  std::string kind;  // country, region, industry, population, setting, other
  std::string name;
  std::string detail;
};

struct FindingMention {
  std::string statement;
  std::string outcome;  // supported, non_significant, contradictory, qualitative
};

struct RelationshipMention {
  std::string from;
  std::string to;
  std::string type = "direct";  // direct, mediation, moderation, association
  std::string direction = "unknown";
  std::string significance = "not_reported";
  std::string hypothesisCode;  // "H1", "H2a"; empty when the line has none
};

// "H2 was not supported": the outcome a findings line gives a hypothesis named by its code.
struct HypothesisResult {
  std::string code;
  std::string significance;  // significant or non_significant
};

struct LineReading {
  std::vector<TheoryMention> theories;
  std::vector<VariableMention> variables;  // the field's own, and the roles of relationship ends
  std::vector<MethodMention> methods;
  std::vector<ContextMention> contexts;
  std::vector<FindingMention> findings;
  std::vector<RelationshipMention> relationships;
  std::vector<HypothesisResult> results;
};

// What one line of the field `fieldKey` names. Fields read: theories, variables, methodology,
// analysisMethods, sample, context, hypotheses, keyFindings, nonSignificantFindings; any other yields
// nothing.
LineReading readCardLine(std::string_view fieldKey, std::string_view line);

// A relationship stated in one sentence ("Trust positively affects adoption", "X moderates the effect of Y
// on Z", "信任正向影响采纳意愿"), with its hypothesis code when the line opens with one. Empty when the line
// states none; a mediation gives two (X to M, M to Y).
std::vector<RelationshipMention> readRelationships(std::string_view line);

}  // namespace quorvel::intelligence
