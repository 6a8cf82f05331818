// The metadata sources of one PDF, read through the same verified open and MuPDF budget as the page text.
#include "pdf/metadata_sources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "common/errors.h"
#include "pdf/extraction.h"
#include "pdf/metadata_collect.h"
#include "pdf/mupdf_document.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {

// Spans join without a separator because collectLayout already stores the spaces, and wide gaps as
// two spaces, inside the span text.
std::string LayoutLine::text() const {
  std::string out;
  for (const LayoutSpan& span : spans) out += span.text;
  return out;
}

// Rounding puts nearly equal sizes in one bucket: with 10 steps per point, 9.96 becomes step 100,
// the same as 10.0.
void DominantSize::add(float size, std::size_t characters) {
  characters_[std::lround(size * static_cast<float>(stepsPerPoint_))] += characters;
}

float DominantSize::size() const {
  long best = 0;
  std::size_t most = 0;
  for (const auto& [step, count] : characters_) {
    // The map runs from small to large steps and the comparison is strict, so on a tie the smaller
    // size wins: 40 at 10 pt and 40 at 12 pt give 10.
    if (count > most) {
      most = count;
      best = step;
    }
  }
  return static_cast<float>(best) / static_cast<float>(stepsPerPoint_);
}

float LayoutLine::size() const {
  // Weighted by characters, so that a line of body text with one large initial counts as body text.
  DominantSize tally(10);
  for (const LayoutSpan& span : spans) tally.add(span.size, span.text.size());
  return tally.size();
}

bool LayoutLine::bold() const {
  std::size_t bold = 0;
  std::size_t all = 0;
  for (const LayoutSpan& span : spans) {
    all += span.text.size();
    if (span.bold) bold += span.text.size();
  }
  // Exactly half is not enough, and a line without text is not bold.
  return all > 0 && bold * 2 > all;
}

void readDocumentSources(MupdfDocument& document, MetadataSources& sources) {
  // Set before the lookups, whose failures give empty strings, so true means the sources were
  // asked for, not that any were found.
  sources.read = true;
  sources.infoTitle = toUtf8Lossy(document.infoEntry("Title"));
  sources.infoAuthor = toUtf8Lossy(document.infoEntry("Author"));
  sources.infoSubject = toUtf8Lossy(document.infoEntry("Subject"));
  sources.infoCreationDate = toUtf8Lossy(document.infoEntry("CreationDate"));
  sources.xmp = toUtf8Lossy(document.xmpPacket(kMaxXmpBytes));
}

// Lines are moved out of the layout and appended, so pages must be passed in ascending order to
// keep reading order.
void keepLayout(PageLayout&& layout, MetadataSources& sources, int pageIndex) {
  if (pageIndex == 0) {
    sources.pageWidth = layout.width;
    sources.pageHeight = layout.height;
  }
  for (LayoutLine& line : layout.lines) {
    for (LayoutSpan& span : line.spans) span.text = toUtf8Lossy(span.text);
    sources.lines.push_back(std::move(line));
  }
}

MetadataSources readMetadataSources(const std::string& path, const std::string& expectedSha256,
                                    const CancelFlag* cancel) {
  const ExtractionLimits limits;
  // Must outlive the document below, which reads from these bytes or this descriptor while it
  // parses.
  OpenedPdf opened =
      openVerifiedPdf(path, expectedSha256, kExtractChangedMessage, limits.inMemoryLimit, cancel);
  const MupdfLimits mupdfLimits{limits.memoryLimit, limits.openTime, cancel};
  MetadataSources sources;
  try {
    // Bytes are kept only up to inMemoryLimit; a larger file is read through the descriptor that
    // was hashed, not reopened by path.
    std::unique_ptr<MupdfDocument> document =
        opened.bytes ? std::make_unique<MupdfDocument>(*opened.bytes, mupdfLimits)
                     : std::make_unique<MupdfDocument>(
                           opened.file.get(), static_cast<std::uint64_t>(opened.opened.st_size), mupdfLimits);
    readDocumentSources(*document, sources);
    const int pages = std::min(document->pageCount(), kMetadataPages);
    for (int index = 0; index < pages; ++index) {
      PageLayout layout;
      try {
        // The deadline is computed afresh for each page, so a slow first page takes nothing from
        // the second.
        document->pageText(index, limits.contentLimit, std::chrono::steady_clock::now() + limits.pageTime,
                           &layout);
      } catch (const MupdfError& error) {
        // Cancellation must end the loop; the outer handler turns it into Cancelled.
        if (error.kind() == MupdfError::Kind::Cancelled) throw;
        continue;  // a page that cannot be read tells nothing
      }
      keepLayout(std::move(layout), sources, index);
    }
  } catch (const MupdfError& error) {
    if (error.kind() == MupdfError::Kind::Cancelled) throw Cancelled();
    throw BareError("Unable to parse PDF: " + toUtf8Lossy(error.what()));
  }
  return sources;
}

}  // namespace quorvel::pdf
