// The entries of a bibliography file another reference manager wrote (BibTeX or BibLaTeX, RIS, CSL JSON),
// read into one shape. The readers take outside input: every loop is bounded by the text's length, nesting
// and sizes are capped, and a malformed entry is skipped with a problem line instead of ending the read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::bibimport {

struct BibEntry {
  std::string key;   // the citation key the file gives (RIS ID, CSL id); may be empty
  std::string type;  // "article", "book", ... as the file names it, lower case
  std::string title;
  std::vector<std::string> authors;  // display names: "Ana García", "张三", "CTEX.ORG"
  std::optional<int> year;
  std::string venue;
  std::string doi;
  std::string abstract;
  std::vector<std::string> keywords;
  std::vector<std::string> collections;  // JabRef groups, Zotero collections
  std::vector<std::string> notes;
  std::vector<std::string> files;  // linked files as written (relative, absolute or file:// URL), decoded
  std::size_t line = 1;            // where the entry starts in the file, 1-based
};

struct ParsedBibliography {
  std::vector<BibEntry> entries;
  std::vector<std::string> problems;  // "Line 12: ..." for entries that could not be read
};

enum class BibFormat { Bibtex, Ris, CslJson };

// Limits that keep a hostile file from taking the machine.
inline constexpr std::size_t kMaxBibliographyBytes = 64u << 20;
inline constexpr std::size_t kMaxEntries = 100'000;
inline constexpr std::size_t kMaxBraceDepth = 64;
inline constexpr std::size_t kMaxFieldBytes = 1u << 20;
inline constexpr std::size_t kMaxProblems = 100;

ParsedBibliography readBibtex(std::string_view text);
ParsedBibliography readRis(std::string_view text);
ParsedBibliography readCslJson(std::string_view text);

// By the file name's ending (.bib, .bibtex, .ris, .json), else by the first characters of the text.
BibFormat detectFormat(std::string_view fileName, std::string_view text);
ParsedBibliography readBibliography(BibFormat format, std::string_view text);

// LaTeX markup of a BibTeX value made plain text: accents ({\"o} and \"{o} -> ö), escaped specials,
// dashes, ties and the braces that only protect case removed; commands whose meaning is their argument
// (\emph{x}) give the argument. White space is collapsed.
std::string latexToText(std::string_view value);

// Authors of a BibTeX name list ("García, Ana and Smith, J. and {CTEX.ORG}") as display names
// ("Ana García", "J. Smith", "CTEX.ORG"); the value is still in LaTeX markup.
std::vector<std::string> bibtexNames(std::string_view value);

// A file:// URL's path with %XX escapes decoded; other text unchanged.
std::string fileUrlPath(std::string_view link);

// The first four-digit year between 1000 and 2100 in the text.
std::optional<int> yearIn(std::string_view text);

}  // namespace quorvel::bibimport
