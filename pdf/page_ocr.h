// Recognition of one page of a PDF: the page is drawn in gray at a bounded size, then read by an OcrEngine.
// Each call opens the document from bytes already verified and holds nothing from MuPDF afterwards, so the
// pages of one paper may be recognised on different threads, one page per thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/cancellation.h"
#include "pdf/extraction.h"
#include "pdf/mupdf_document.h"
#include "pdf/ocr_engine.h"

namespace quorvel::pdf {

// What one page's recognition may spend; a page over a limit fails on its own.
struct PageOcrLimits {
  RenderSize size;
  std::chrono::milliseconds openTime{30'000};
  std::chrono::milliseconds renderTime{10'000};
  std::chrono::milliseconds recognizeTime{60'000};
  std::size_t memoryLimit = std::size_t{1} << 30;  // what MuPDF may hold while drawing
  std::size_t contentLimit = kPageContentLimit;
};

// The largest file recognition reads into memory; a larger scanned PDF fails as a whole.
inline constexpr std::uint64_t kOcrFileLimit = std::uint64_t{512} << 20;

// The bytes of the PDF at `path`, verified against `expectedSha256` (kExtractChangedMessage when it
// differs). Throws BareError for the verification's failures and for a file over `maxBytes`, Cancelled when
// `cancel` is set while the file is read.
std::string readVerifiedPdfBytes(const std::string& path, const std::string& expectedSha256,
                                 std::uint64_t maxBytes = kOcrFileLimit, const CancelFlag* cancel = nullptr);

// Page `pageNumber` (1-based) of the PDF in `bytes`, drawn for recognition. Throws BareError naming why the
// page could not be drawn, Cancelled when `cancel` is set.
GrayImage renderPdfPageForOcr(const std::string& bytes, int pageNumber, const PageOcrLimits& limits = {},
                              const CancelFlag* cancel = nullptr);

// The recognised text of page `pageNumber`, trimmed and hashed like extracted text. Same failures as
// renderPdfPageForOcr and OcrEngine::recognize.
PageText recognizePdfPage(const std::string& bytes, int pageNumber, OcrEngine& engine,
                          const PageOcrLimits& limits = {}, const CancelFlag* cancel = nullptr);

}  // namespace quorvel::pdf
