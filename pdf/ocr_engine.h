// Text recognition of page images with Tesseract, in the languages asked for, offline: the models come from
// the system's language data. An engine is one loaded model set; it is not thread-safe, so each worker
// thread keeps its own. Every call is bounded by a deadline and polls a cancel flag while it runs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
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

  struct Reading {
    std::string text;
    int meanConfidence = 0;  // Tesseract's mean word confidence, 0 to 100
    int words = 0;           // the words that mean is taken over
  };

  // The text Tesseract reads in `image`, as UTF-8 with the spaces it puts between Chinese characters
  // removed. Throws Cancelled when `cancel` is set meanwhile, BareError when the deadline passes or
  // Tesseract fails. Runs on the calling thread only (no helper threads).
  Reading read(const GrayImage& image, std::chrono::steady_clock::time_point deadline,
               const CancelFlag* cancel);
  std::string recognize(const GrayImage& image, std::chrono::steady_clock::time_point deadline,
                        const CancelFlag* cancel) {
    return read(image, deadline, cancel).text;
  }

 private:
  std::vector<std::string> languages_;
  std::unique_ptr<tesseract::TessBaseAPI> api_;  // its destructor ends it
};

// How a page lies and what it is written in, as orientation and script detection sees it.
struct PageOrientation {
  int turnedBy = 0;  // degrees the page is turned clockwise: 0, 90, 180 or 270
  float orientationConfidence = 0;
  std::string script;  // Tesseract's name of the script: "Latin", "Han", "Japanese", ...
  float scriptConfidence = 0;
};

// Orientation and script detection (Tesseract's "osd" model, a few MB). Not thread-safe, like OcrEngine.
class OrientationDetector {
 public:
  // Throws BareError when the model cannot be loaded.
  OrientationDetector();
  ~OrientationDetector();
  OrientationDetector(const OrientationDetector&) = delete;
  OrientationDetector& operator=(const OrientationDetector&) = delete;

  // What the page in `image` looks like, or nullopt when it holds too little text to tell. Detection
  // classifies between `characters` and five times as many of the page's characters, stopping early once
  // both orientation and script are clear (a Chinese page never is: it shares its characters with Japanese),
  // so its cost and its confidences grow with `characters`; fewer than half of them found means nullopt.
  // Throws Cancelled when `cancel` is set before or after the detection (which is not interruptible).
  std::optional<PageOrientation> detect(const GrayImage& image, const CancelFlag* cancel,
                                        int characters = 50);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// `image` turned clockwise by `degrees` (a multiple of 90; others are refused with BareError).
GrayImage rotateGray(const GrayImage& image, int degrees);

// Removes the spaces Tesseract leaves between two Chinese, Japanese or Korean characters (or their
// punctuation), which would otherwise split the character pairs the full-text index is built from.
std::string joinCjkRuns(const std::string& text);

}  // namespace quorvel::pdf
