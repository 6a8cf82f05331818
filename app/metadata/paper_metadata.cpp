// Deciding a paper's fields from its PDF's own statements and first-page layout. The rules lean towards
// leaving a field empty rather than filling it wrongly: a wrong DOI or title is worse than none.
#include "app/metadata/paper_metadata.h"

#include <algorithm>
#include <optional>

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

PaperMetadata decidePaperMetadata(const pdf::MetadataSources& sources, std::string_view filename) {
  PaperMetadata m;
  const std::vector<Row> rows = rowsOfPage(sources.lines, 1);
  const std::vector<Row> secondRows = rowsOfPage(sources.lines, 2);
  const float height = sources.pageHeight > 0 ? sources.pageHeight : 792.0f;

  // Title: XMP, then info, each only when it is a real title; then the largest type on page 1.
  const std::string xmpTitle = firstValue(sources.xmp, {"dc:title"});
  const std::optional<TitleBlock> block = findTitleBlock(rows, height);
  if (!xmpTitle.empty() && !isJunkTitle(xmpTitle, filename)) {
    m.title = tidy(xmpTitle);
    m.titleSource = "xmp";
  } else if (!isJunkTitle(sources.infoTitle, filename)) {
    m.title = tidy(sources.infoTitle);
    m.titleSource = "info";
  } else if (block && !block->title.empty()) {
    m.title = block->title;
    m.titleSource = "layout";
  } else {
    m.title = titleFromFilename(filename);
    m.titleSource = "filename";
  }

  // Authors: the names the document lists, when its title was real too; then the line under the title.
  const bool metadataTrusted = m.titleSource == "xmp" || m.titleSource == "info";
  std::vector<std::string> xmpCreators = xmpValues(sources.xmp, "dc:creator");
  if (!xmpCreators.empty() && metadataTrusted) {
    m.authors = metadataAuthors(xmpCreators);
    if (!m.authors.empty()) m.authorsSource = "xmp";
  }
  if (m.authors.empty() && metadataTrusted && !tidy(sources.infoAuthor).empty()) {
    m.authors = metadataAuthors({sources.infoAuthor});
    if (!m.authors.empty()) m.authorsSource = "info";
  }
  if (m.authors.empty() && block) {
    m.authors = authorsAfter(rows, *block, height);
    if (!m.authors.empty()) m.authorsSource = "layout";
  }

  // DOI: declared in XMP, else the first printed on page 1 before any references, else in page 2's
  // running head or foot. Never one from the references.
  std::optional<std::size_t> doiRow;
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
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isReferencesHeading(rows[i].text)) break;
    const std::string doi = findDoi(rows[i].text);
    if (doi.empty()) continue;
    if (m.doi.empty()) {
      m.doi = doi;
      m.doiSource = "layout";
    }
    if (!doiRow && lowerAscii(doi) == lowerAscii(m.doi)) doiRow = i;
  }
  if (m.doi.empty()) {
    for (const Row& row : secondRows) {
      if (row.y1 > height * 0.1f && row.y0 < height * 0.9f) continue;
      const std::string doi = findDoi(row.text);
      if (!doi.empty()) {
        m.doi = doi;
        m.doiSource = "layout";
        break;
      }
    }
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

  // Year: printed near the DOI, on the venue line, the copyright line or the date under the title; then
  // the arXiv stamp; then the document's own dates.
  std::vector<std::size_t> yearRows;
  if (doiRow) yearRows.push_back(*doiRow);
  if (venueRow) yearRows.push_back(*venueRow);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (isReferencesHeading(rows[i].text)) break;
    const std::string lower = lowerAscii(rows[i].text);
    if (lower.find("©") != std::string::npos || lower.find("copyright") != std::string::npos ||
        lower.find("(c) ") != std::string::npos || lower.find("published") != std::string::npos ||
        lower.find("accepted") != std::string::npos || lower.find("received") != std::string::npos ||
        lower.find("vol.") != std::string::npos || lower.find("volume") != std::string::npos)
      yearRows.push_back(i);
  }
  if (block) {
    // A date line under the title and authors, before the abstract.
    for (std::size_t i = block->last + 1; i < rows.size() && i <= block->last + 10; ++i) {
      if (isAbstractHeading(rows[i].text)) break;
      yearRows.push_back(i);
    }
  }
  for (std::size_t i : yearRows) {
    const std::optional<int> year = yearIn(rows[i].text);
    if (year) {
      m.year = year;
      m.yearSource = "layout";
      break;
    }
  }
  if (!m.year && !m.arxivId.empty()) {
    for (const pdf::LayoutLine& line : sources.lines) {
      if (line.pageNumber == 1 && line.text().find("arXiv:") != std::string::npos) {
        if (const std::optional<int> year = yearIn(line.text())) {
          m.year = year;
          m.yearSource = "layout";
        }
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
