// Citation Style Language styles and locales for the interface's citation formatter. They are read from the
// system's collection (/usr/share/citation-style-language, the Debian packages) and, when a style or locale
// is not installed there, from the small set built into the program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::bibliography {

struct CitationStyleText {
  std::string name;  // "apa"
  std::string xml;
  bool shipped = false;  // from the program's own set, not the system's
};

struct StyleFolders {
  std::filesystem::path styles = "/usr/share/citation-style-language/styles";
  std::filesystem::path locales = "/usr/share/citation-style-language/locales";
};

// The style file "<name>.csl". A name is a file name without its ending: small letters, digits and hyphens
// ("chicago-author-date"), so it can never reach outside the styles folder. Throws AppError for another
// name or a style that is neither installed nor shipped.
CitationStyleText readCitationStyle(const std::string& name, const StyleFolders& folders = {});

// The locale file "locales-<name>.xml" for a language tag such as "en-US" or "zh-CN". Throws AppError for
// another name or a locale that is neither installed nor shipped.
CitationStyleText readCitationLocale(const std::string& name, const StyleFolders& folders = {});

// The styles the program ships, by name, in the order Settings offers them.
std::vector<std::string> shippedStyleNames();

}  // namespace quorvel::bibliography
