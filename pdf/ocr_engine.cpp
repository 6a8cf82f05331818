// Tesseract behind RAII: the API object is ended and deleted by its owner, the text it returns is freed by
// a unique_ptr, and recognition runs under a monitor whose cancel callback checks both the flag and the
// deadline, so a hostile image can hold a worker no longer than its page may take.
#include "pdf/ocr_engine.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cstdint>

#include "common/errors.h"
#include "common/utf8.h"
#include "pdf/unicode_text.h"

namespace quorvel::pdf {
namespace {

using Clock = std::chrono::steady_clock;

struct RecognitionWatch {
  Clock::time_point deadline;
  const CancelFlag* cancel;
  bool overTime = false;
};

// Called by Tesseract between words; true stops the recognition.
bool stopRecognition(void* data, int) {
  auto* watch = static_cast<RecognitionWatch*>(data);
  if (isCancelled(watch->cancel)) return true;
  if (Clock::now() > watch->deadline) watch->overTime = true;
  return watch->overTime;
}

std::string joinedLanguages(const std::vector<std::string>& languages) {
  std::string joined;
  for (const std::string& code : languages) {
    if (!joined.empty()) joined += '+';
    joined += code;
  }
  return joined;
}

bool isCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) ||  // radicals, CJK punctuation, kana, Han (incl. extension A)
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // Han extensions B and beyond
}

void checkImage(const GrayImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    throw BareError("The page image is empty.");
  }
}

}  // namespace

bool isOcrLanguageCode(const std::string& code) {
  return std::any_of(std::begin(kOcrLanguageCodes), std::end(kOcrLanguageCodes),
                     [&](const char* allowed) { return code == allowed; });
}

OcrEngine::OcrEngine(const std::vector<std::string>& languages) : languages_(languages) {
  if (languages_.empty()) throw BareError("No language was chosen for text recognition.");
  for (const std::string& code : languages_) {
    // Only known names reach Tesseract, which turns them into paths of model files.
    if (!isOcrLanguageCode(code))
      throw BareError("Text recognition does not know the language '" + code + "'.");
  }
  api_ = std::make_unique<tesseract::TessBaseAPI>();
  // Diagnostics go nowhere; failures come back as return codes.
  api_->SetVariable("debug_file", "/dev/null");
  if (api_->Init(nullptr, joinedLanguages(languages_).c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    throw BareError("The text recognition models for " + joinedLanguages(languages_) +
                    " could not be loaded.");
  }
  api_->SetPageSegMode(tesseract::PSM_AUTO);
}

OcrEngine::~OcrEngine() = default;

OcrEngine::Reading OcrEngine::read(const GrayImage& image, Clock::time_point deadline,
                                   const CancelFlag* cancel) {
  checkImage(image);
  throwIfCancelled(cancel);
  // Tesseract's OpenMP loops ask for four threads each whatever the thread count says; next to the other
  // workers that oversubscribes the cores (measured: 0.75x the command line's pages per second, against
  // 1.14x without). No active parallel level keeps every loop on this thread. The setting belongs to the
  // calling thread, so it is made on every call.
  omp_set_max_active_levels(0);
  api_->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  api_->SetSourceResolution(image.dpi);

  RecognitionWatch watch{deadline, cancel};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = stopRecognition;
  monitor.cancel_this = &watch;
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  monitor.set_deadline_msecs(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(remaining.count(), 1, INT32_MAX)));
  const int status = api_->Recognize(&monitor);
  // A recognition stopped early may still report success with the words read so far: those are not the
  // page's text, so a stop or a passed deadline fails the page whatever the status says.
  if (isCancelled(cancel)) {
    api_->Clear();
    throw Cancelled();
  }
  if (watch.overTime || monitor.deadline_exceeded()) {
    api_->Clear();
    throw BareError("Recognising the text of this page took too long.");
  }
  if (status != 0) {
    api_->Clear();
    throw BareError("Text recognition failed on this page.");
  }
  const std::unique_ptr<char[]> text(api_->GetUTF8Text());
  // The mean as Tesseract's MeanTextConf takes it, with the count that lets readings of parts be combined.
  const std::unique_ptr<int[]> confidences(api_->AllWordConfidences());
  api_->Clear();
  if (!text) throw BareError("Text recognition failed on this page.");
  long sum = 0;
  int words = 0;
  for (const int* each = confidences.get(); each != nullptr && *each >= 0; ++each) {
    sum += *each;
    ++words;
  }
  return {joinCjkRuns(toUtf8Lossy(text.get())), words > 0 ? static_cast<int>(sum / words) : 0, words};
}

OrientationDetector::OrientationDetector() : api_(std::make_unique<tesseract::TessBaseAPI>()) {
  api_->SetVariable("debug_file", "/dev/null");
  // The orientation model exists for the legacy engine only.
  if (api_->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0) {
    throw BareError("The orientation and script detection model could not be loaded.");
  }
  api_->SetPageSegMode(tesseract::PSM_OSD_ONLY);
}

OrientationDetector::~OrientationDetector() = default;

std::optional<PageOrientation> OrientationDetector::detect(const GrayImage& image, const CancelFlag* cancel,
                                                           int characters) {
  checkImage(image);
  throwIfCancelled(cancel);
  if (characters < 1 || !api_->SetVariable("min_characters_to_try", std::to_string(characters).c_str()))
    throw BareError("Orientation detection was asked for no characters.");
  omp_set_max_active_levels(0);  // as in OcrEngine::read
  api_->SetImage(image.pixels.data(), image.width, image.height, 1, image.width);
  api_->SetSourceResolution(image.dpi);
  int degrees = 0;
  float orientationConfidence = 0;
  const char* script = nullptr;
  float scriptConfidence = 0;
  const bool found =
      api_->DetectOrientationScript(&degrees, &orientationConfidence, &script, &scriptConfidence);
  api_->Clear();
  throwIfCancelled(cancel);
  if (!found || script == nullptr) return std::nullopt;
  return PageOrientation{((degrees % 360) + 360) % 360, orientationConfidence, script, scriptConfidence};
}

GrayImage rotateGray(const GrayImage& image, int degrees) {
  checkImage(image);
  const int turn = ((degrees % 360) + 360) % 360;
  if (turn % 90 != 0) throw BareError("A page image can only be turned by a right angle.");
  if (turn == 0) return image;
  const auto w = static_cast<std::size_t>(image.width);
  const auto h = static_cast<std::size_t>(image.height);
  GrayImage turned;
  turned.dpi = image.dpi;
  turned.width = turn == 180 ? image.width : image.height;
  turned.height = turn == 180 ? image.height : image.width;
  turned.pixels.resize(image.pixels.size());
  const unsigned char* from = image.pixels.data();
  unsigned char* to = turned.pixels.data();
  // Walks the source row by row, so reads stay sequential; each case writes pixel (x, y) where it lands.
  for (std::size_t y = 0; y < h; ++y) {
    const unsigned char* row = from + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      switch (turn) {
        case 90:
          to[x * h + (h - 1 - y)] = row[x];
          break;
        case 180:
          to[(h - 1 - y) * w + (w - 1 - x)] = row[x];
          break;
        default:  // 270
          to[(w - 1 - x) * h + y] = row[x];
          break;
      }
    }
  }
  return turned;
}

std::string joinCjkRuns(const std::string& text) {
  std::string joined;
  joined.reserve(text.size());
  std::size_t at = 0;
  char32_t previous = 0;
  while (at < text.size()) {
    const Utf8Char current = decodeUtf8At(text, at);
    if (current.codePoint == U' ' && isCjk(previous)) {
      std::size_t end = at;
      while (end < text.size() && text[end] == ' ') ++end;
      if (end < text.size() && isCjk(decodeUtf8At(text, end).codePoint)) {
        at = end;  // spaces between two CJK characters are dropped
        continue;
      }
    }
    joined.append(text, at, current.length);
    previous = current.codePoint;
    at = current.end();
  }
  return joined;
}

}  // namespace quorvel::pdf
