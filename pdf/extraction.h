// Page text extraction of a PDF already in the Library: verify its digest, parse it with MuPDF, and return
// the trimmed text of every page with its digest, the pages that failed, and whether the document needs OCR.
// Each call uses its own MuPDF context; safe to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quorvel::pdf {

// The most decompressed content one page's content streams may have; a page beyond it fails on its own.
inline constexpr std::size_t kPageContentLimit = 16 * 1024 * 1024;

struct PageText {
  int pageNumber = 0;       // 1-based position in the page tree
  std::string textContent;  // trimmed of Unicode White_Space at both ends; valid UTF-8
  std::string textHash;     // lower-case hex SHA-256 of textContent's bytes
};

struct FailedPage {
  int pageNumber = 0;
  std::string error;  // MuPDF's description of the failure
};

struct PageExtraction {
  int pageCount = 0;
  std::vector<PageText> pages;
  std::vector<FailedPage> failedPages;
  bool requiresOcr = false;

  // {"page_count","pages":[{"page_number","text_content","text_hash"}],"failed_pages":[{"page_number",
  // "error"}],"requires_ocr"}, keys in that order.
  nlohmann::ordered_json toJson() const;
};

// Verifies the file against `expectedSha256` (kExtractChangedMessage when it differs), then extracts.
// Throws BareError with the verification's message, or "Unable to parse PDF: " + MuPDF's description when
// the document cannot be opened (including a document that needs a password).
PageExtraction extractPdfPages(const std::string& path, const std::string& expectedSha256);

// The extraction step alone, over a document already in memory. Same failures as extractPdfPages after
// verification. Exposed for the fuzzer and the benchmark.
PageExtraction extractPdfPagesFromMemory(const std::string& bytes);

// Removes leading and trailing characters with the Unicode White_Space property; inner text is kept.
std::string trimUnicodeWhiteSpace(const std::string& text);

// True when page_count >= 1 and the UTF-8 bytes of all page texts sum to less than 20 per page.
bool requiresOcr(int pageCount, const std::vector<PageText>& pages);

}  // namespace quorvel::pdf
