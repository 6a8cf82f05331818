// One page at a time: open the verified bytes under MuPDF's budget, draw the page, close the document, then
// recognise. The document is never kept between pages, so no MuPDF state crosses threads.
#include "pdf/page_ocr.h"

#include "common/errors.h"
#include "pdf/sha256.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

using Clock = std::chrono::steady_clock;

std::string renderFailure(const MupdfError& error, const PageOcrLimits& limits) {
  switch (error.kind()) {
    case MupdfError::Kind::OverTime:
      return "Drawing this page for text recognition took longer than " +
             std::to_string(limits.renderTime.count() / 1000) + " s.";
    case MupdfError::Kind::OverMemory:
      return "Drawing this page for text recognition needed more than " +
             std::to_string(limits.memoryLimit >> 20) + " MiB of memory.";
    case MupdfError::Kind::Unloadable:
    case MupdfError::Kind::Failed:
    case MupdfError::Kind::Cancelled:
      break;
  }
  return std::string("This page could not be drawn for text recognition: ") + error.what();
}

}  // namespace

std::string readVerifiedPdfBytes(const std::string& path, const std::string& expectedSha256,
                                 std::uint64_t maxBytes, const CancelFlag* cancel) {
  OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kExtractChangedMessage, maxBytes, cancel);
  if (!opened.bytes) {
    throw BareError("The PDF is larger than " + std::to_string(maxBytes >> 20) +
                    " MiB, the most text recognition reads.");
  }
  return std::move(*opened.bytes);
}

GrayImage renderPdfPageForOcr(const std::string& bytes, int pageNumber, const PageOcrLimits& limits,
                              const CancelFlag* cancel) {
  try {
    MupdfDocument document(bytes, MupdfLimits{limits.memoryLimit, limits.openTime, cancel});
    return document.renderGray(pageNumber - 1, limits.size, limits.contentLimit,
                               Clock::now() + limits.renderTime);
  } catch (const MupdfError& error) {
    if (error.kind() == MupdfError::Kind::Cancelled) throw Cancelled();
    throw BareError(renderFailure(error, limits));
  }
}

PageText recognizePdfPage(const std::string& bytes, int pageNumber, OcrEngine& engine,
                          const PageOcrLimits& limits, const CancelFlag* cancel) {
  const GrayImage image = renderPdfPageForOcr(bytes, pageNumber, limits, cancel);
  PageText page;
  page.pageNumber = pageNumber;
  page.textContent =
      trimUnicodeWhiteSpace(engine.recognize(image, Clock::now() + limits.recognizeTime, cancel));
  page.textHash = sha256Hex(page.textContent);
  return page;
}

}  // namespace quorvel::pdf
