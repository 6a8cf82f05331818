// Names of theories, variables, methods and contexts as researchers write them: the same concept arrives as
// "Perceived Usefulness", "perceived-usefulness" and "perceived usefulnesses" from three cards, and must
// meet one entity. Chinese names are compared as written (apart from spaces).
#pragma once

#include <string>
#include <string_view>

namespace quorvel::intelligence {

// The name as shown and stored: white space collapsed and trimmed, surrounding quotes, brackets of a
// whole name and trailing punctuation removed. Never empty for a name that holds a letter or digit.
std::string tidyName(std::string_view name);

// The key two spellings of one name share: ASCII letters folded to small ones, white space, hyphens,
// dashes, underscores and slashes dropped, and each English word of more than three letters made singular
// ("studies" -> "study", "benefits" -> "benefit"; words ending in "ss", "us" or "is" stay). Everything
// else, Chinese included, is kept as it is.
std::string nameKey(std::string_view name);

}  // namespace quorvel::intelligence
