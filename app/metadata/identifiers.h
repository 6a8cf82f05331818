// Identifiers printed on a paper: the arXiv id of its stamp and the year of a date line. The DOI's reading
// (findDoi, isDoiShaped) is declared in paper_metadata.h, because the citation export and the tests use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::library::metadata_detail {

// The id after "arXiv:" ("2101.01234v2", "hep-th/9901001"), or empty.
std::string findArxivId(std::string_view text);

// The last plausible four-digit year in the text (a date line ends with the year; "Received 2019,
// accepted 2020" means 2020), or none. Plausible is 1900 up to next year.
std::optional<int> yearIn(std::string_view text);

}  // namespace quorvel::library::metadata_detail
