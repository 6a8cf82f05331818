// extract_pdf_pages: verification, then MuPDF over the bytes that were hashed (or, for a large file, over the
// descriptor that was hashed), one page at a time under the limits. A page that fails stays a failed page;
// only a document that cannot be opened fails the call.
#include "pdf/extraction.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/errors.h"
#include "pdf/inspection.h"
#include "pdf/metadata_collect.h"
#include "pdf/mupdf_document.h"
#include "pdf/sha256.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

using Clock = std::chrono::steady_clock;

std::string secondsText(std::chrono::milliseconds time) {
  const auto ms = time.count();
  // Whole seconds are written without a fraction: 1000 ms gives "1 second", 5000 ms "5 seconds"
  // and 1500 ms "1.5 seconds".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f seconds", static_cast<double>(ms) / 1000);
  return text;
}

std::string mebibytesText(std::size_t bytes) {
  // The shift rounds down, so a limit below one mebibyte would read "0 MiB".
  return std::to_string(bytes >> 20) + " MiB";
}

std::string openFailure(const MupdfError& error, const std::string& name, const ExtractionLimits& limits) {
  switch (error.kind()) {
    case MupdfError::Kind::OverTime:
      return name + " took longer than " + secondsText(limits.openTime) + " to open.";
    case MupdfError::Kind::OverMemory:
      return name + " needs more than " + mebibytesText(limits.memoryLimit) + " of memory to open.";
    default:
      return toUtf8Lossy(error.what());
  }
}

// The mend of a page as its trimmed texts see it, or nothing when a text was not valid UTF-8 (cleaning it
// would move the offsets).
std::optional<TextMend> trimmedMend(const std::string& raw, const std::string& text, TextMend mend) {
  if (!isValidUtf8(raw) || !isValidUtf8(mend.original)) return std::nullopt;
  const auto lead = [](std::string_view whole) {
    const std::string_view trimmed = trimWhiteSpace(whole);
    return utf16Length(whole.substr(0, static_cast<std::size_t>(trimmed.data() - whole.data())));
  };
  const std::size_t originalLead = lead(mend.original);
  const std::size_t mendedLead = lead(raw);
  std::string original = trimUnicodeWhiteSpace(mend.original);
  mend.stretches =
      trimStretches(mend.stretches, originalLead, utf16Length(original), mendedLead, utf16Length(text));
  mend.original = std::move(original);
  return mend;
}

// The pages of an opened document, one at a time, within the limits. Pages that would not load are held
// back until a page loads again: a long enough run of them marks the end of the document.
class PageLoop {
 public:
  // The name, options and document are kept by reference, and limits_ points into the options, so
  // all of them must outlive the loop.
  PageLoop(MupdfDocument& document, const std::string& name, const ExtractionOptions& options,
           Clock::time_point fileDeadline)
      : document_(document),
        name_(name),
        options_(options),
        limits_(options.limits),
        fileDeadline_(fileDeadline) {}

  void run(PageExtraction& result) {
    // This is only the number the document claims; the count reported is counted_, which can end
    // lower.
    const int listed = document_.pageCount();
    for (int index = 0; index < listed; ++index) {
      throwIfCancelled(options_.cancel);
      if (!readPage(index, result)) break;
      // Held-back pages count towards the limit too, so a document full of unloadable pages cannot
      // run past it while they wait.
      if (result.failedPages.size() + unloadable_.size() >= limits_.maxFailedPages) break;
    }
    // Pages still held when the loop ends become failed pages and raise the count. After a full
    // run the list is already empty, so this adds nothing.
    flushUnloadable(result);
    result.pageCount = counted_;
  }

 private:
  // Returns false when the extraction stops after this page.
  bool readPage(int index, PageExtraction& result) {
    const int pageNumber = index + 1;
    const Clock::time_point pageDeadline = std::min(Clock::now() + limits_.pageTime, fileDeadline_);
    try {
      PageText page;
      page.pageNumber = pageNumber;
      PageLayout layout;
      const bool wantLayout = options_.readMetadata && index < kMetadataPages;
      TextMend mend;
      const std::string raw = document_.pageText(index, limits_.contentLimit, pageDeadline,
                                                 wantLayout ? &layout : nullptr, &mend);
      page.textContent = trimUnicodeWhiteSpace(raw);
      if (!mend.original.empty()) page.mend = trimmedMend(raw, page.textContent, std::move(mend));
      page.saysNothing = saysNothing(page.textContent);
      if (wantLayout) keepLayout(std::move(layout), result.metadata, index);
      page.textHash = sha256Hex(page.textContent);
      flushUnloadable(result);
      result.pages.push_back(std::move(page));
      counted_ = pageNumber;
      return true;
    } catch (const MupdfError& error) {
      switch (error.kind()) {
        case MupdfError::Kind::Cancelled:
          throw Cancelled();
        case MupdfError::Kind::Unloadable:
          unloadable_.push_back({pageNumber, toUtf8Lossy(error.what())});
          if (static_cast<int>(unloadable_.size()) < limits_.unloadableRun) return true;
          unloadable_.clear();  // not pages after all: the count ends before the run
          return false;
        case MupdfError::Kind::OverTime:
          flushUnloadable(result);
          counted_ = pageNumber;
          if (Clock::now() >= fileDeadline_) {
            result.failedPages.push_back({pageNumber, "Extraction of " + name_ +
                                                          " stopped at this page: the whole document took "
                                                          "longer than " +
                                                          secondsText(limits_.fileTime) + "."});
            return false;
          }
          result.failedPages.push_back(
              {pageNumber,
               "Reading this page of " + name_ + " took longer than " + secondsText(limits_.pageTime) + ".",
               true});
          return true;
        case MupdfError::Kind::OverMemory:
          flushUnloadable(result);
          counted_ = pageNumber;
          result.failedPages.push_back({pageNumber, "Reading this page of " + name_ + " needed more than " +
                                                        mebibytesText(limits_.memoryLimit) + " of memory."});
          return true;
        case MupdfError::Kind::Failed:
          break;
      }
      flushUnloadable(result);
      result.failedPages.push_back({pageNumber, toUtf8Lossy(error.what())});
      counted_ = pageNumber;
      return true;
    }
  }

  // Pages that would not load but were followed by one that did (or by the end of the tree) are pages.
  void flushUnloadable(PageExtraction& result) {
    // Besides saving work, this keeps back() off an empty list and leaves counted_ as it was.
    if (unloadable_.empty()) return;
    counted_ = unloadable_.back().pageNumber;
    for (FailedPage& page : unloadable_) result.failedPages.push_back(std::move(page));
    unloadable_.clear();
  }

  MupdfDocument& document_;
  const std::string& name_;
  const ExtractionOptions& options_;
  const ExtractionLimits& limits_;
  Clock::time_point fileDeadline_;
  std::vector<FailedPage> unloadable_;
  int counted_ = 0;
};

template <typename OpenDocument>
PageExtraction extractDocument(const OpenDocument& openDocument, const std::string& name,
                               const ExtractionOptions& options) {
  const ExtractionLimits& limits = options.limits;
  const Clock::time_point fileDeadline = Clock::now() + limits.fileTime;
  PageExtraction result;
  try {
    std::unique_ptr<MupdfDocument> document =
        openDocument(MupdfLimits{limits.memoryLimit, limits.openTime, options.cancel});
    document->setTextMend(options.mendText);
    if (options.readMetadata) readDocumentSources(*document, result.metadata);
    PageLoop(*document, name, options, fileDeadline).run(result);
  } catch (const MupdfPasswordNeeded& error) {
    throw PasswordRequired(std::string("Unable to parse PDF: ") + error.what());
  } catch (const MupdfError& error) {
    if (error.kind() == MupdfError::Kind::Cancelled) throw Cancelled();
    throw BareError("Unable to parse PDF: " + openFailure(error, name, limits));
  }
  result.requiresOcr = requiresOcr(result.pageCount, result.pages);
  return result;
}

// Whether the file behind a descriptor was written to since `before` was taken: any write moves the change
// time, which no program can set back.
bool changedSince(int fd, const struct stat& before) {
  struct stat now {};
  // A file that can no longer be examined counts as changed, so doubt rejects the result.
  if (::fstat(fd, &now) != 0) return true;
  return now.st_ino != before.st_ino || now.st_dev != before.st_dev || now.st_size != before.st_size ||
         now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

}  // namespace

std::string trimUnicodeWhiteSpace(const std::string& raw) {
  // Anything MuPDF hands over is made valid first, so no broken sequence leaves this layer.
  return std::string(trimWhiteSpace(toUtf8Lossy(raw)));
}

bool requiresOcr(int pageCount, const std::vector<PageText>& pages) {
  if (pageCount < 1) return false;
  std::uint64_t bytes = 0;
  for (const PageText& page : pages) {
    if (page.saysNothing) return true;  // recognised like a scan: its text layer tells nothing
    bytes += page.textContent.size();
  }
  return bytes < 20 * static_cast<std::uint64_t>(pageCount);
}

PageExtraction extractPdfPagesFromMemory(const std::string& bytes, const ExtractionOptions& options,
                                         const std::string& fileName) {
  return extractDocument(
      [&](const MupdfLimits& limits) { return std::make_unique<MupdfDocument>(bytes, limits); }, fileName,
      options);
}

namespace {

// Extraction of a file already verified and held open, from its bytes or else its descriptor.
PageExtraction extractOpened(OpenedPdf& opened, const ExtractionOptions& options) {
  const std::string& name = opened.verified.info.filename;
  if (opened.bytes) return extractPdfPagesFromMemory(*opened.bytes, options, name);

  const int fd = opened.file.get();
  const std::uint64_t size = static_cast<std::uint64_t>(opened.opened.st_size);
  PageExtraction result = extractDocument(
      [&](const MupdfLimits& limits) { return std::make_unique<MupdfDocument>(fd, size, limits); }, name,
      options);
  if (changedSince(fd, opened.opened)) throw BareError(kExtractChangedMessage);
  return result;
}

}  // namespace

PageExtraction extractPdfPages(const std::string& path, const std::string& expectedSha256,
                               const ExtractionOptions& options) {
  OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kExtractChangedMessage,
                                     options.limits.inMemoryLimit, options.cancel);
  return extractOpened(opened, options);
}

InspectedPdf::InspectedPdf(const std::string& path, std::uint64_t inMemoryLimit, const CancelFlag* cancel)
    : opened_(std::make_unique<OpenedPdf>(inspectPdfKeepingOpen(path, inMemoryLimit, cancel))) {}

InspectedPdf::~InspectedPdf() = default;
InspectedPdf::InspectedPdf(InspectedPdf&&) noexcept = default;
InspectedPdf& InspectedPdf::operator=(InspectedPdf&&) noexcept = default;

const PdfFileInfo& InspectedPdf::info() const {
  return opened_->verified.info;
}

PageExtraction InspectedPdf::extract(const ExtractionOptions& options) {
  if (!opened_->file.valid()) throw BareError("Unable to access file: the file was already extracted.");
  struct Release {
    OpenedPdf& opened;
    ~Release() {
      opened.bytes.reset();
      opened.file = UniqueFd();
      opened.folder = UniqueFd();
    }
  } release{*opened_};
  return extractOpened(*opened_, options);
}

// ordered_json keeps the keys in the order they are set here. Failed pages have their own array,
// so page numbers in "pages" may have gaps.
nlohmann::ordered_json PageExtraction::toJson() const {
  nlohmann::ordered_json record;
  record["page_count"] = pageCount;
  nlohmann::ordered_json pageArray = nlohmann::ordered_json::array();
  for (const PageText& page : pages) {
    nlohmann::ordered_json item;
    item["page_number"] = page.pageNumber;
    item["text_content"] = page.textContent;
    item["text_hash"] = page.textHash;
    pageArray.push_back(std::move(item));
  }
  record["pages"] = std::move(pageArray);
  nlohmann::ordered_json failedArray = nlohmann::ordered_json::array();
  for (const FailedPage& page : failedPages) {
    nlohmann::ordered_json item;
    item["page_number"] = page.pageNumber;
    item["error"] = page.error;
    failedArray.push_back(std::move(item));
  }
  record["failed_pages"] = std::move(failedArray);
  record["requires_ocr"] = requiresOcr;
  return record;
}

}  // namespace quorvel::pdf
