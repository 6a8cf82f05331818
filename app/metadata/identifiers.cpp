// Finding a paper's DOI, arXiv id and year in printed text. Patterns run over capped text only, and a DOI
// loses the punctuation of the sentence around it (a bracket the DOI opened itself stays).
#include "app/metadata/identifiers.h"

#include <algorithm>
#include <ctime>
#include <regex>

#include "app/metadata/metadata_text.h"
#include "app/metadata/paper_metadata.h"

namespace quorvel::library::metadata_detail {
namespace {

int currentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

std::string trimDoiEnd(std::string doi) {
  while (!doi.empty() && std::string_view(".,;:)]}>'\"").find(doi.back()) != std::string_view::npos) {
    // A closing bracket that the DOI itself opened stays ("10.1002/(SICI)1097...").
    if (doi.back() == ')' &&
        std::count(doi.begin(), doi.end(), '(') >= std::count(doi.begin(), doi.end(), ')'))
      break;
    doi.pop_back();
  }
  return doi;
}

}  // namespace

std::string findArxivId(std::string_view text) {
  static const std::regex kArxiv(
      R"(ar[Xx]iv:\s*([0-9]{4}\.[0-9]{4,5}(v[0-9]+)?|[a-z\-]+(\.[A-Z]{2})?/[0-9]{7}(v[0-9]+)?))");
  std::smatch match;
  const std::string s = capped(text);
  if (std::regex_search(s, match, kArxiv)) return match[1].str();
  return {};
}

std::optional<int> yearIn(std::string_view text) {
  static const std::regex kYear(R"((^|[^0-9])((19|20)[0-9]{2})([^0-9]|$))");
  std::optional<int> found;
  const std::string s = capped(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), kYear); it != std::sregex_iterator(); ++it) {
    const int year = std::stoi((*it)[2].str());
    if (year >= 1900 && year <= currentYear() + 1) found = year;
  }
  return found;
}

}  // namespace quorvel::library::metadata_detail

namespace quorvel::library {

using namespace metadata_detail;

std::string findDoi(std::string_view text) {
  static const std::regex kDoi(R"((10\.[0-9]{4,9}/[^\s"<>]+))");
  std::smatch match;
  const std::string s = capped(text);
  if (!std::regex_search(s, match, kDoi)) return {};
  return trimDoiEnd(match[1].str());
}

bool isDoiShaped(std::string_view doi) {
  static const std::regex kShape(R"(10\.[0-9]+/\S+)");
  return doi.size() <= kPatternTextLimit && std::regex_match(std::string(doi), kShape);
}

}  // namespace quorvel::library
