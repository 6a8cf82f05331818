// Page text extraction of a PDF already in the Library: verify its digest, parse it with MuPDF, and return
// the trimmed text of every page with its digest, the pages that failed, and whether the document needs OCR.
// Each call uses its own MuPDF context; safe to call from several threads at once. Work is bounded whatever
// the file claims: see ExtractionLimits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "common/errors.h"
#include "pdf/inspection.h"
#include "pdf/metadata_sources.h"
#include "pdf/text_repair.h"

namespace quorvel::pdf {

// The most decompressed content one page's content streams may have; a page beyond it fails on its own.
inline constexpr std::size_t kPageContentLimit = 16 * 1024 * 1024;

// What one extraction may spend. A page over its time or memory becomes a failed page and the next page is
// read; a document that cannot be opened within its limits fails as unparseable.
struct ExtractionLimits {
  std::chrono::milliseconds openTime{60'000};      // parsing the structure (a damaged file is repaired here)
  std::chrono::milliseconds pageTime{5'000};       // one page, with every form, pattern and glyph it draws
  std::chrono::milliseconds fileTime{300'000};     // the whole file; the page that runs past it ends the work
  std::size_t memoryLimit = std::size_t{1} << 30;  // what MuPDF may hold at once for the document
  std::size_t contentLimit = kPageContentLimit;
  // Pages are counted from pages that load: after this many in a row that do not, the document is taken
  // to end before them (a tree that claims more pages than it holds).
  int unloadableRun = 32;
  // The failed pages kept; the extraction stops at the page that reaches it.
  std::size_t maxFailedPages = 1000;
  // Files up to this size are read once into memory: the bytes hashed are the bytes parsed. Larger files are
  // parsed through the descriptor that was hashed, and must show the same size and times afterwards.
  std::uint64_t inMemoryLimit = 64 << 20;
};

struct ExtractionOptions {
  ExtractionLimits limits;
  const CancelFlag* cancel = nullptr;  // polled throughout; a set flag ends the call with Cancelled
  // Also gathers the metadata sources (info, XMP, layout of the first pages) from the same interpretation
  // of those pages, so that reading a paper's metadata costs no second pass.
  bool readMetadata = true;
  // Mends the text of fonts without a usable Unicode map (pdf/text_repair.h); off only to measure it.
  bool mendText = true;
};

struct PageText {
  int pageNumber = 0;       // 1-based position in the page tree
  std::string textContent;  // trimmed of Unicode White_Space at both ends; valid UTF-8
  std::string textHash;     // lower-case hex SHA-256 of textContent's bytes
  // Set when the mend changed the page: its text as MuPDF gave it (trimmed, as earlier versions stored
  // it) and the stretches that changed, in UTF-16 units of the two trimmed texts. Not part of toJson.
  std::optional<TextMend> mend;
  // The text layer says nothing (text_repair.h saysNothing): the page counts as one without text.
  bool saysNothing = false;
};

struct FailedPage {
  int pageNumber = 0;
  std::string error;      // MuPDF's description of the failure
  bool overTime = false;  // stopped by its own time budget alone: it may fit when tried again
};

struct PageExtraction {
  int pageCount = 0;
  std::vector<PageText> pages;
  std::vector<FailedPage> failedPages;
  bool requiresOcr = false;
  MetadataSources metadata;  // filled when the options asked for it; not part of toJson

  // {"page_count","pages":[{"page_number","text_content","text_hash"}],"failed_pages":[{"page_number",
  // "error"}],"requires_ocr"}, keys in that order.
  nlohmann::ordered_json toJson() const;
};

// The failure of a document that opens only with a password: "Unable to parse PDF: the document is
// encrypted and cannot be opened without a password". No text of it was read.
class PasswordRequired : public BareError {
 public:
  using BareError::BareError;
};

// Verifies the file against `expectedSha256` (kExtractChangedMessage when it differs), then extracts.
// Throws BareError with the verification's message, or "Unable to parse PDF: " + MuPDF's description (or
// the limit it ran into, naming the file) when the document cannot be opened (PasswordRequired for a
// document that needs a password), or kExtractChangedMessage when a file parsed through its descriptor
// changed meanwhile. Throws Cancelled when `options.cancel` is set.
PageExtraction extractPdfPages(const std::string& path, const std::string& expectedSha256,
                               const ExtractionOptions& options = {});

struct OpenedPdf;

// A file inspected for import and held open, so that its extraction parses the very bytes that were hashed
// (or, for a large file, the descriptor that was) instead of reading and hashing the file a second time.
// May move between threads; one thread at a time.
class InspectedPdf {
 public:
  // Inspects `path` as inspectPdfPath does, with the same failures; keeps the file open, and its bytes when
  // it is no larger than `inMemoryLimit`.
  InspectedPdf(const std::string& path, std::uint64_t inMemoryLimit, const CancelFlag* cancel = nullptr);
  ~InspectedPdf();
  InspectedPdf(InspectedPdf&&) noexcept;
  InspectedPdf& operator=(InspectedPdf&&) noexcept;

  const PdfFileInfo& info() const;
  // extractPdfPages without its verification: the same results and failures. Releases the file (and its
  // bytes) when it returns or throws; a second call fails.
  PageExtraction extract(const ExtractionOptions& options = {});

 private:
  std::unique_ptr<OpenedPdf> opened_;
};

// The extraction step alone, over a document already in memory; `fileName` names it in messages. Same
// failures as extractPdfPages after verification. Exposed for the fuzzer and the benchmark.
PageExtraction extractPdfPagesFromMemory(const std::string& bytes, const ExtractionOptions& options = {},
                                         const std::string& fileName = "the document");

// Removes leading and trailing characters with the Unicode White_Space property; inner text is kept.
std::string trimUnicodeWhiteSpace(const std::string& text);

// True when page_count >= 1 and the UTF-8 bytes of all page texts sum to less than 20 per page, a page
// whose text says nothing counting none; and whenever some page's text says nothing.
bool requiresOcr(int pageCount, const std::vector<PageText>& pages);

}  // namespace quorvel::pdf
