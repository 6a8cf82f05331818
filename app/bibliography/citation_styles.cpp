// Styles and locales by name: the system's collection first (it is kept up to date by the distribution),
// the shipped copy when the system has none.
#include "app/bibliography/citation_styles.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "app/bibliography/shipped_styles.h"
#include "common/errors.h"

namespace quorvel::bibliography {
namespace {

// The largest style in the Debian collection is under 200 KiB.
constexpr std::uintmax_t kMaxStyleBytes = 2 * 1024 * 1024;

const char* const kShippedStyles[] = {
    "apa",
    "chicago-author-date",
    "ieee",
    "nature",
    "harvard-cite-them-right",
    "china-national-standard-gb-t-7714-2015-numeric",
    "china-national-standard-gb-t-7714-2015-author-date",
};

bool readSmallFile(const std::filesystem::path& file, std::string& text) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size > kMaxStyleBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return static_cast<bool>(in) || in.eof();
}

bool readShipped(const std::string& fileName, std::string& text) {
  for (const ShippedFile& file : shippedStyleFiles()) {
    if (file.fileName == fileName) {
      text = std::string(file.text);
      return true;
    }
  }
  return false;
}

// A file of the system's folder, else the shipped one of the same name.
bool readNamed(const std::filesystem::path& folder, const std::string& fileName, CitationStyleText& out) {
  if (readSmallFile(folder / fileName, out.xml)) return true;
  out.shipped = readShipped(fileName, out.xml);
  return out.shipped;
}

bool validStyleName(const std::string& name) {
  static const std::regex kName("[a-z0-9][a-z0-9-]{0,119}");
  return std::regex_match(name, kName);
}

// A dependent style only names the style whose rules it uses; the formatter needs those rules.
std::string independentParent(const std::string& xml) {
  static const std::regex kParent(
      R"re(<link\s+href="[^"]*/styles/([a-z0-9-]+)"\s+rel="independent-parent")re");
  std::smatch match;
  if (std::regex_search(xml, match, kParent)) return match[1].str();
  return {};
}

}  // namespace

CitationStyleText readCitationStyle(const std::string& name, const StyleFolders& folders) {
  if (!validStyleName(name)) throw AppError("A citation style is named by its file name, such as apa.");
  CitationStyleText style;
  style.name = name;
  if (!readNamed(folders.styles, name + ".csl", style)) {
    throw AppError("The citation style " + name + " is not installed.");
  }
  const std::string parent = independentParent(style.xml);
  if (!parent.empty() && parent != name) {
    CitationStyleText rules;
    rules.name = name;
    if (!readNamed(folders.styles, parent + ".csl", rules) || !independentParent(rules.xml).empty()) {
      throw AppError("The citation style " + name + " depends on " + parent + ", which is not installed.");
    }
    return rules;
  }
  return style;
}

CitationStyleText readCitationLocale(const std::string& name, const StyleFolders& folders) {
  static const std::regex kTag("[a-z]{2,3}(-[A-Z][A-Za-z]{1,3})?");
  if (!std::regex_match(name, kTag))
    throw AppError("A citation locale is named by its language, such as en-US.");
  CitationStyleText locale;
  locale.name = name;
  if (!readNamed(folders.locales, "locales-" + name + ".xml", locale)) {
    throw AppError("The citation locale " + name + " is not installed.");
  }
  return locale;
}

std::vector<std::string> shippedStyleNames() {
  return {std::begin(kShippedStyles), std::end(kShippedStyles)};
}

}  // namespace quorvel::bibliography
