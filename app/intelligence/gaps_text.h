// The English texts of a proposed gap, made from its rule and parameters: what the database keeps in a
// gap's title, description, boundary and why-it-matters, and what an export writes when the screen gives
// no texts of its own. The screens render the same templates from their catalogues in the researcher's
// language; placeholders are the parameter names ("{from}", "{papers}").
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/intelligence/gaps.h"

namespace quorvel::intelligence {

struct GapTexts {
  std::string title;
  std::string description;
  std::string boundary;
  std::string whyItMatters;
};

// Fills `{name}` from params: a text as it is, a number in decimal, a named entity ({id, name}) by its
// name, a list joined with ", ". An unknown placeholder stays as written.
std::string fillGapTemplate(std::string_view text, const nlohmann::ordered_json& params);

GapTexts englishGapTexts(const GapCandidate& gap);

// "5 papers, 2012–2020; contexts: China, Taiwan".
std::string englishBoundary(const GapBoundary& boundary);

// The reminder kept with every proposed gap.
inline constexpr const char* kGapVerificationReminder =
    "Proposed by a rule from the project's entities: check the pages behind it before relying on it.";

}  // namespace quorvel::intelligence
