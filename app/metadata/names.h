// People's names as papers print them and metadata lists them: split out of a line or a list, cleaned of
// markers and affiliations, put in display order. A piece that is not clearly a name gives none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::library::metadata_detail {

// Characters that mark footnotes and affiliations after a name.
bool isMarker(char32_t c);

// Words that show a piece of text is a place or an address rather than a person.
bool looksLikeAffiliation(std::string_view text);
bool looksLikeEmail(std::string_view text);

// Splits an author line at commas, semicolons, "and", "&", "|" (where a raised marker stood), ideographic
// commas, "和" and double spaces; a line with CJK text is split at every space too. `allNames` tells whether
// every piece with letters in it was a name, which a line of body text or an affiliation never is.
std::vector<std::string> splitAuthors(const std::string& line, bool* allNames = nullptr);

// Authors as a document's metadata lists them: "A; B", "A and B", "A, B", or "Family, Given; ...".
std::vector<std::string> metadataAuthors(const std::vector<std::string>& listed);

}  // namespace quorvel::library::metadata_detail
