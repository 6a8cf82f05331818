// Text recognition of page images with Tesseract, in the languages asked for, offline: the models come from
// the system's language data. An engine is one loaded model set; it is not thread-safe, so each worker
// thread keeps its own. Every call is bounded by a deadline and polls a cancel flag while it runs.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "pdf/mupdf_document.h"

namespace tesseract {
class TessBaseAPI;
}

namespace quorvel::pdf {

// The language models this program may load, by their Tesseract names.
inline constexpr const char* kOcrLanguageCodes[] = {"eng", "chi_sim", "chi_tra"};

bool isOcrLanguageCode(const std::string& code);

class OcrEngine {
 public:
  // Loads the models for `languages` (each one of kOcrLanguageCodes, at least one), the first the primary.
  // Throws BareError when a code is not allowed or its model cannot be loaded.
  explicit OcrEngine(const std::vector<std::string>& languages);
  ~OcrEngine();
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  const std::vector<std::string>& languages() const { return languages_; }

  // The text Tesseract reads in `image`, as UTF-8 with the spaces it puts between Chinese characters
  // removed. Throws Cancelled when `cancel` is set meanwhile, BareError when the deadline passes or
  // Tesseract fails. Runs on the calling thread only (no helper threads).
  std::string recognize(const GrayImage& image, std::chrono::steady_clock::time_point deadline,
                        const CancelFlag* cancel);

 private:
  std::vector<std::string> languages_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;  // its destructor ends it
};

// Removes the spaces Tesseract leaves between two Chinese, Japanese or Korean characters (or their
// punctuation), which would otherwise split the character pairs the full-text index is built from.
std::string joinCjkRuns(const std::string& text);

}  // namespace quorvel::pdf
