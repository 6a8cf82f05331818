// Deciding a paper's fields from its PDF's own statements and first-page layout. The rules lean towards
// leaving a field empty rather than filling it wrongly: a wrong DOI or title is worse than none.
#include "app/metadata/paper_metadata.h"

#include <algorithm>
#include <optional>
#include <regex>

#include "app/base/unicode_text.h"
#include "app/metadata/document_statements.h"
#include "app/metadata/filename_title.h"
#include "app/metadata/first_page_layout.h"
#include "app/metadata/identifiers.h"
#include "app/metadata/metadata_text.h"
#include "app/metadata/names.h"

namespace quorvel::library {

using namespace metadata_detail;
using nlohmann::json;

json PaperMetadata::sourcesJson() const {
  json sources = json::object();
  if (!titleSource.empty()) sources["title"] = titleSource;
  if (!authorsSource.empty()) sources["authors"] = authorsSource;
  if (!yearSource.empty()) sources["year"] = yearSource;
  if (!venueSource.empty()) sources["venue"] = venueSource;
  if (!doiSource.empty()) sources["doi"] = doiSource;
  if (!abstractSource.empty()) sources["abstract"] = abstractSource;
  return sources;
}

namespace {

// A declared title that is really the journal line ("Electron. Commun. Probab. 0 (2020), article no. 0,
// https://…").
bool isJournalLine(std::string_view title) {
  const std::string lower = lowerAscii(title);
  return lower.find("http") != std::string::npos || lower.find("doi.org") != std::string::npos ||
         lower.find("article no") != std::string::npos || lower.find("vol.") != std::string::npos ||
         lower.find("issn") != std::string::npos;
}

bool inBand(float y0, float y1, float height) {
  return y1 < height * 0.15f || y0 > height * 0.85f;
}

// The year after the word in the text ("… final version accepted on December 13, 2014" -> 2014).
std::optional<int> yearAfter(const std::string& text, std::string_view word) {
  const std::string lower = lowerAscii(text);
  const auto at = lower.rfind(word);
  if (at == std::string::npos) return std::nullopt;
  const std::string rest = withoutIdentifiers(text.substr(at, 80));
  static const std::regex kFirstYear(R"((^|[^0-9])((19|20)[0-9]{2})([^0-9]|$))");
  std::smatch match;
  if (std::regex_search(rest, match, kFirstYear)) return yearIn(match[2].str());
  return std::nullopt;
}

}  // namespace

PaperMetadata decidePaperMetadata(const pdf::MetadataSources& sources, std::string_view filename) {
  PaperMetadata m;
  const std::vector<Row> rows = rowsOfPage(sources.lines, 1);
  const float height = sources.pageHeight > 0 ? sources.pageHeight : 792.0f;
  std::string pageText, titleText;
  for (const Row& row : rows) {
    pageText += row.text + " ";
    // A keyword list may hold the words a template put in the title field.
    if (!startsWithWord(row.text, "keywords") && !startsWithWord(row.text, "key words") &&
        !startsWithWord(row.text, "index terms"))
      titleText += row.text + " ";
  }
  const std::string pageFolded = foldForMatch(pageText);
  const std::string titleFoldedPage = foldForMatch(titleText);
  // What the page prints is checked against what the document declares: a declared title or name the
  // page never shows belongs to another version, a template or a review copy.
  const auto onPage = [&](std::string_view text) {
    const std::string folded = foldForMatch(text);
    return !folded.empty() && (pageFolded.empty() || pageFolded.find(folded) != std::string::npos);
  };

  // Title: the declared one (XMP, then info) when it is real and the page shows it, else the page's own
  // title block, else the declared one, else the file name.
  const std::optional<TitleBlock> block = findTitleBlock(rows, height);
  std::string declared, declaredSource;
  const std::string xmpTitle = firstValue(sources.xmp, {"dc:title"});
  if (!xmpTitle.empty() && !isJunkTitle(xmpTitle, filename) && !isJournalLine(xmpTitle)) {
    declared = tidy(xmpTitle);
    declaredSource = "xmp";
  } else if (!isJunkTitle(sources.infoTitle, filename) && !isJournalLine(sources.infoTitle)) {
    declared = tidy(sources.infoTitle);
    declaredSource = "info";
  }
  const bool hasBlock = block && !block->title.empty();
  const auto titleOnPage = [&](std::string_view text) {
    const std::string folded = foldForMatch(text);
    return !folded.empty() && titleFoldedPage.find(folded) != std::string::npos;
  };
  if (!declared.empty() && (!hasBlock || titleOnPage(declared))) {
    m.title = declared;
    m.titleSource = declaredSource;
  } else if (hasBlock) {
    m.title = block->title;
    m.titleSource = "layout";
  } else {
    m.title = titleFromFilename(filename);
    m.titleSource = "filename";
  }

  // Authors: the names the XMP packet lists, or those of the info dictionary that the page prints too, when
  // the title was real; then the names under the title block. The info dictionary's author is what a
  // template or a program filled in: a double-blind copy keeps it there while the page prints no names.
  const bool metadataTrusted = m.titleSource == "xmp" || m.titleSource == "info";
  const auto printed = [&](std::vector<std::string> names) {
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) { return !onPage(familyName(name)); }),
                names.end());
    return names;
  };
  std::vector<std::string> xmpCreators = xmpValues(sources.xmp, "dc:creator");
  if (!xmpCreators.empty() && metadataTrusted) {
    m.authors = metadataAuthors(xmpCreators);
    if (!m.authors.empty()) m.authorsSource = "xmp";
  }
  if (m.authors.empty() && metadataTrusted && !tidy(sources.infoAuthor).empty()) {
    m.authors = printed(metadataAuthors({sources.infoAuthor}));
    if (!m.authors.empty()) m.authorsSource = "info";
  }
  if (m.authors.empty() && block) {
    m.authors = authorsAfter(rows, *block, height, sources.pageWidth);
    if (!m.authors.empty()) m.authorsSource = "layout";
  }

  // DOI: declared in XMP, else the first printed on page 1 (head, foot, title block, footnotes) or in
  // page 2's head or foot. Never one of the reference list or of a citation: a wrong DOI is worse than none.
  const std::string xmpDoi =
      findDoi(firstValue(sources.xmp, {"prism:doi", "pdfx:doi", "crossmark:DOI", "pdfx:WPS-ARTICLEDOI"}));
  std::string xmpIdentifier;
  for (const std::string& id : xmpValues(sources.xmp, "dc:identifier")) {
    if (xmpIdentifier.empty()) xmpIdentifier = findDoi(id);
  }
  if (!xmpDoi.empty()) {
    m.doi = xmpDoi;
    m.doiSource = "xmp";
  } else if (!xmpIdentifier.empty()) {
    m.doi = xmpIdentifier;
    m.doiSource = "xmp";
  }
  const std::vector<Block> blocks = blocksOutsideReferences(sources.lines, sources.pageWidth, height);
  const std::string titleFolded = foldForMatch(m.title);
  for (const Block& b : blocks) {
    if (!m.doi.empty()) break;
    const bool band = inBand(b.y0, b.y1, height);
    if (b.pageNumber != 1 && !band) continue;
    const std::string doi = findDoi(b.text);
    if (doi.empty()) continue;
    // The paper citing itself ("ACM Reference Format: … Title … https://doi.org/…") names its own DOI.
    const bool self =
        (titleFolded.size() >= 12 && foldForMatch(b.text).find(titleFolded) != std::string::npos) ||
        containsAny(b.text, {"reference format", "cite this", "to cite"});
    if (!band && !self && citationBefore(b.text, b.text.find(doi))) continue;
    m.doi = doi;
    m.doiSource = "layout";
  }

  for (const pdf::LayoutLine& line : sources.lines) {
    if (line.pageNumber != 1) continue;
    m.arxivId = findArxivId(line.text());
    if (!m.arxivId.empty()) break;
  }

  // Venue: declared in XMP, else a clearly named journal or proceedings in page 1's head or foot.
  const std::string xmpVenue = firstValue(sources.xmp, {"prism:publicationName", "prism:bookTitle"});
  std::optional<std::size_t> venueRow;
  if (!xmpVenue.empty()) {
    m.venue = xmpVenue;
    m.venueSource = "xmp";
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (block && i >= block->first && i <= block->last) continue;
      const bool band = row.y1 < height * 0.15f || row.y0 > height * 0.85f;
      const bool labelled =
          startsWithWord(row.text, "published in") || startsWithWord(row.text, "in proceedings");
      if (!band && !labelled) continue;
      std::string text = row.text;
      if (labelled) text = tidy(text.substr(text.find(' ', text.find(' ') + 1)));
      const std::string venue = venueFrom(text);
      if (!venue.empty()) {
        m.venue = venue;
        m.venueSource = "layout";
        venueRow = i;
        break;
      }
    }
  }

  // Year: the printed date of the paper, in this order: the date line under the title, the volume line,
  // the accepted (else received) date, the publication date, the copyright line, a dated running head,
  // the arXiv stamp; only then the document's own dates. Digits inside a DOI are never a year.
  // Each reading below runs only until one gives a year.
  const auto found = [&](std::optional<int> year) {
    if (year && !m.year) {
      m.year = year;
      m.yearSource = "layout";
    }
  };
  if (block) {
    for (std::size_t i = block->last + 1; i < rows.size() && i <= block->last + 12 && !m.year; ++i) {
      if (isAbstractHeading(rows[i].text)) break;
      found(datedYear(rows[i].text));
    }
  }
  // A date line may close a long block of names and affiliations.
  for (const Row& row : rows) {
    if (m.year) break;
    if (startsWithWord(row.text, "date") || startsWithWord(row.text, "(dated") ||
        startsWithWord(row.text, "dated"))
      found(datedYear(row.text));
  }
  for (const Block& b : blocks) {
    if (m.year) break;
    if (b.pageNumber == 1 && (startsWithWord(b.text, "date") || startsWithWord(b.text, "(dated") ||
                              startsWithWord(b.text, "dated")))
      found(datedYear(b.text));
  }
  // Head lines: the page's top and bottom bands, and whatever stands above the title.
  const float titleTop = block ? rows[block->first].y0 : 0;
  const auto head = [&](const Block& b) {
    return b.pageNumber == 1 && (inBand(b.y0, b.y1, height) || b.y1 <= titleTop);
  };
  for (const Block& b : blocks) {
    if (m.year) break;
    if (head(b)) found(volumeYear(b.text));
  }
  if (venueRow) found(yearIn(withoutIdentifiers(rows[*venueRow].text)));
  for (const char* word : {"accepted", "received"}) {
    for (const Block& b : blocks) {
      if (m.year) break;
      if (b.pageNumber == 1) found(yearAfter(b.text, word));
    }
  }
  // The year follows the word: a paragraph that says "introduced in 2017 ... publications" dates nothing.
  // Only notes say so: a line or two, a page's head or foot, or type smaller than the body's ("the author
  // has published in these conferences since 1983" is the text itself).
  pdf::DominantSize bodyTally(2);
  for (const Row& row : rows) bodyTally.add(row.size, row.text.size());
  const float bodySize = bodyTally.size();
  const auto note = [&](const Block& b) {
    return b.pageNumber == 1 &&
           (inBand(b.y0, b.y1, height) || b.size < bodySize * 0.95f || b.text.size() < 160);
  };
  for (const Block& b : blocks) {
    if (m.year) break;
    if (!note(b)) continue;
    for (const char* word : {"published", "publication date", "submitted to", "available online"})
      found(yearAfter(b.text, word));
  }
  // A date printed above the title: the meeting's or the issue's.
  for (const Block& b : blocks) {
    if (m.year) break;
    if (b.pageNumber == 1 && b.y1 <= titleTop) found(datedYear(b.text));
  }
  // The copyright sign as TeX draws it in some fonts: a "c" in an enclosing circle.
  for (const Block& b : blocks) {
    if (m.year) break;
    if (b.pageNumber != 1) continue;
    for (const char* mark : {"\xC2\xA9", "c\xE2\x83\x9D", "copyright", "(c) "})
      found(yearAfter(b.text, mark));
  }
  // The paper citing itself ("ACM Reference Format: Ana Ruiz. 2015. Title. …") gives its year.
  for (const Block& b : blocks) {
    if (m.year) break;
    if (b.pageNumber != 1 || titleFolded.size() < 12 ||
        foldForMatch(b.text).find(titleFolded) == std::string::npos)
      continue;
    static const std::regex kCitedYear(R"(\.\s((19|20)[0-9]{2})\.\s)");
    std::smatch match;
    const std::string text = withoutIdentifiers(b.text);
    if (std::regex_search(text, match, kCitedYear)) found(yearIn(match[1].str()));
  }
  for (const Block& b : blocks) {
    if (m.year) break;
    if (inBand(b.y0, b.y1, height) || head(b)) found(datedYear(b.text));
  }
  if (!m.year && !m.arxivId.empty()) {
    for (const pdf::LayoutLine& line : sources.lines) {
      if (line.pageNumber == 1 && line.text().find("arXiv:") != std::string::npos) {
        found(yearIn(line.text()));
        break;
      }
    }
  }
  if (!m.year) {
    const std::string date = firstValue(sources.xmp, {"prism:coverDate", "prism:publicationDate", "dc:date"});
    if (const std::optional<int> year = yearIn(date.substr(0, std::min<std::size_t>(date.size(), 4)))) {
      m.year = year;
      m.yearSource = "xmp";
    }
  }
  if (!m.year && metadataTrusted && sources.infoCreationDate.size() >= 6) {
    std::string date = sources.infoCreationDate;
    if (date.rfind("D:", 0) == 0) date = date.substr(2);
    if (const std::optional<int> year = yearIn(date.substr(0, 4))) {
      m.year = year;
      m.yearSource = "info";
    }
  }

  const std::string xmpAbstract = firstValue(sources.xmp, {"dc:description"});
  if (countLetters(xmpAbstract) >= 40) {
    m.abstract = xmpAbstract;
    m.abstractSource = "xmp";
  } else {
    m.abstract = abstractOf(sources.lines);
    if (!m.abstract.empty()) m.abstractSource = "layout";
  }
  return m;
}

}  // namespace quorvel::library
