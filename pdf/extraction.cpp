// extract_pdf_pages: verification, then MuPDF over the whole file in memory, one page at a time. A page that
// fails stays a failed page; only a document that cannot be opened fails the call.
#include "pdf/extraction.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "common/errors.h"
#include "pdf/inspection.h"
#include "pdf/mupdf_document.h"
#include "pdf/posix_file.h"
#include "pdf/sha256.h"
#include "pdf/unicode_text.h"
#include "pdf/verified_path.h"

namespace quorvel::pdf {
namespace {

bool isWhiteSpace(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point of a valid UTF-8 sequence starting at `i`, with its length in bytes.
std::uint32_t decodeAt(const std::string& s, std::size_t i, std::size_t* length) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  const std::uint32_t lead = b(i);
  if (lead < 0x80) {
    *length = 1;
    return lead;
  }
  if (lead < 0xE0) {
    *length = 2;
    return ((lead & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (lead < 0xF0) {
    *length = 3;
    return ((lead & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  *length = 4;
  return ((lead & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

std::string readWholeFile(const std::string& path) {
  UniqueFd file = openReadOnly(path);
  if (!file.valid()) throw BareError("Unable to parse PDF: " + describeOsError(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw BareError("Unable to parse PDF: " + describeOsError(errno));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file grew since its metadata
    const long n = readSome(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) throw BareError("Unable to parse PDF: " + describeOsError(errno));
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string trimUnicodeWhiteSpace(const std::string& raw) {
  // Anything MuPDF hands over is made valid first, so the decoding below never reads a broken sequence.
  const std::string text = toUtf8Lossy(raw);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!isWhiteSpace(decodeAt(text, begin, &length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!isWhiteSpace(decodeAt(text, start, &length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool requiresOcr(int pageCount, const std::vector<PageText>& pages) {
  if (pageCount < 1) return false;
  std::uint64_t bytes = 0;
  for (const PageText& page : pages) bytes += page.textContent.size();
  return bytes < 20 * static_cast<std::uint64_t>(pageCount);
}

PageExtraction extractPdfPagesFromMemory(const std::string& bytes) {
  PageExtraction result;
  try {
    MupdfDocument document(bytes);
    result.pageCount = document.pageCount();
    for (int index = 0; index < result.pageCount; ++index) {
      try {
        PageText page;
        page.pageNumber = index + 1;
        page.textContent = trimUnicodeWhiteSpace(document.pageText(index, kPageContentLimit));
        page.textHash = sha256Hex(page.textContent);
        result.pages.push_back(std::move(page));
      } catch (const MupdfError& error) {
        result.failedPages.push_back({index + 1, toUtf8Lossy(error.what())});
      }
    }
  } catch (const MupdfError& error) {
    throw BareError("Unable to parse PDF: " + toUtf8Lossy(error.what()));
  }
  result.requiresOcr = requiresOcr(result.pageCount, result.pages);
  return result;
}

PageExtraction extractPdfPages(const std::string& path, const std::string& expectedSha256) {
  const VerifiedPdf verified = verifyLocalPdfForAccess(path, expectedSha256, kExtractChangedMessage);
  return extractPdfPagesFromMemory(readWholeFile(verified.osPath));
}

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
