// libFuzzer target over the readers of other reference managers' files (BibTeX, RIS, CSL JSON) and the
// LaTeX text and name lists inside them: every input must come back as entries and problem lines, within
// the readers' bounds, with every string valid UTF-8 where the input was.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace {

using quorvel::bibimport::BibEntry;
using quorvel::bibimport::ParsedBibliography;

void check(const ParsedBibliography& parsed, bool validInput) {
  if (parsed.entries.size() > quorvel::bibimport::kMaxEntries) std::abort();
  if (parsed.problems.size() > quorvel::bibimport::kMaxProblems) std::abort();
  if (!validInput) return;
  for (const BibEntry& entry : parsed.entries) {
    for (const std::string_view text : {std::string_view(entry.title), std::string_view(entry.venue),
                                        std::string_view(entry.abstract), std::string_view(entry.key)}) {
      if (!quorvel::isValidUtf8(text)) std::abort();
    }
    if (entry.authors.size() > 500) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = quorvel::isValidUtf8(text);
  check(quorvel::bibimport::readBibtex(text), valid);
  check(quorvel::bibimport::readRis(text), valid);
  check(quorvel::bibimport::readCslJson(text), valid);
  const std::string plain = quorvel::bibimport::latexToText(text);
  if (valid && !quorvel::isValidUtf8(plain)) std::abort();
  quorvel::bibimport::bibtexNames(text);
  return 0;
}
