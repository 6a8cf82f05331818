// Recognition of one page of a PDF: the page is drawn in gray at a bounded size, then read by an OcrEngine.
// Each call opens the document from bytes already verified and holds nothing from MuPDF afterwards, so the
// pages of one paper may be recognised on different threads, one page per thread at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "pdf/extraction.h"
#include "pdf/mupdf_document.h"
#include "pdf/ocr_engine.h"

namespace quorvel::pdf {

// What one page's recognition may spend; a page over a limit fails on its own.
struct PageOcrLimits {
  RenderSize size{.atScanResolution = true};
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
GrayImage renderPdfPageForOcr(std::string_view bytes, int pageNumber, const PageOcrLimits& limits = {},
                              const CancelFlag* cancel = nullptr);

// Loaded engines kept between pages: one per model order in use on each thread that reads pages, plus the
// orientation detectors. Each engine holds a few hundred MB, so an engine nobody asked for during
// `releaseIdle`'s time is unloaded, and at most `maxIdleModels` model engines wait unused at once (the least
// recently used go first). Thread-safe; every engine is used by one thread at a time.
class OcrEnginePool {
 public:
  explicit OcrEnginePool(std::size_t maxIdleModels = 4) : maxIdleModels_(maxIdleModels) {}
  // Keeps up to `count` idle model engines from now on: as many as pages are read at once, so that a page
  // finds the engine the page before it on another thread put back, instead of loading one anew.
  void setMaxIdleModels(std::size_t count);
  OcrEnginePool(const OcrEnginePool&) = delete;
  OcrEnginePool& operator=(const OcrEnginePool&) = delete;

  // An engine lent until the lease ends, when it goes back to the pool.
  template <typename Engine>
  class Lease {
   public:
    Lease(OcrEnginePool& pool, std::string key, std::unique_ptr<Engine> engine)
        : pool_(&pool), key_(std::move(key)), engine_(std::move(engine)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (engine_) pool_->giveBack(std::move(key_), std::move(engine_));
    }
    Engine& operator*() const { return *engine_; }
    Engine* operator->() const { return engine_.get(); }

   private:
    OcrEnginePool* pool_;
    std::string key_;
    std::unique_ptr<Engine> engine_;
  };

  // An engine for exactly `languages` (in that order), loading one when none is idle. Throws like
  // OcrEngine's constructor.
  Lease<OcrEngine> engine(const std::vector<std::string>& languages);
  Lease<OrientationDetector> detector();

  // Unloads the engines idle for `idle` or longer; returns when the next idle one becomes due, if any.
  // Unloading happens on the calling thread, outside the pool's lock.
  std::optional<std::chrono::steady_clock::time_point> releaseIdle(std::chrono::milliseconds idle);
  // Unloads every idle engine now.
  void clear();

  std::size_t loaded() const;  // lent and idle, detectors included
  std::size_t loadedModels() const;

 private:
  struct Idle {
    std::string key;
    std::unique_ptr<OcrEngine> model;
    std::unique_ptr<OrientationDetector> detector;
    std::chrono::steady_clock::time_point lastUse;
    std::thread::id owner;  // the thread that used it last
  };
  void giveBack(std::string key, std::unique_ptr<OcrEngine> engine);
  void giveBack(std::string key, std::unique_ptr<OrientationDetector> detector);
  void keep(Idle idle);
  std::optional<Idle> takeIdle(const std::string& key);

  std::size_t maxIdleModels_;  // guarded by mutex_
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest use first
  std::size_t modelsLent_ = 0;
  std::size_t detectorsLent_ = 0;
};

// How a page was read: what detection found and which models read it.
struct PageReading {
  int turnedBy = 0;    // degrees the page was found turned clockwise (and turned back before reading)
  std::string script;  // the script detected, empty when detection could not tell
  std::vector<std::string> languages;  // the models that read the page, primary first
  float orientationConfidence = 0;     // what detection reported, whether or not it was trusted
  float scriptConfidence = 0;
  int dpi = 0;             // the resolution the page was drawn at
  int detectionLooks = 0;  // 2 when detection's first look left the page unsure and it looked again
  // Simplified or Traditional was chosen by sampling this page with both models (false when the page took
  // its paper's choice, or needed none).
  bool variantSampled = false;
  // The page's own sample, read by the model that won, became part of its reading instead of being read
  // again.
  bool sampleKept = false;
  // Detection left the page unsure, so its way up (sampledTurns) or its script (sampledScripts) was chosen
  // by reading a sample of it each way and keeping the most confident.
  bool sampledTurns = false;
  bool sampledScripts = false;
};

// Chooses between Simplified and Traditional Chinese for the Han pages of one paper. Both models read a
// sample of a page (an eighth of it, the inkiest); the reading with more characters of its own script wins,
// else the more confident one (see sampleWinner in page_ocr.cpp). The sampled page keeps the
// winner's reading of its sample, so the choice costs the loser's reading, about an eighth of a page; and a
// paper is written in one variant, so the choice made on its first page with enough Han text
// serves its other pages; a page its paper's model reads markedly less confidently than the paper's pages
// so far is sampled again, and the new choice becomes the paper's. Thread-safe: a paper's pages are read on
// several threads, and a page that arrives while another page is sampled reads the sample with the second
// model rather than waiting idle.
class ChineseVariants {
 public:
  // Reads `sample` with the single model `model` on the calling thread. Throws like OcrEngine::read.
  using ReadSample = std::function<OcrEngine::Reading(const std::string& model, const GrayImage& sample)>;

  struct Choice {
    std::string model;     // "chi_sim" or "chi_tra"
    bool sampled = false;  // sampled on this page, rather than the paper's choice
    // When this page's own sample decided and holds whole lines: the winner's reading of it and the rows of
    // the page it covers, which the page's reading then need not read again.
    std::optional<OcrEngine::Reading> sampleReading;
    int sampleTop = 0;
    int sampleRows = 0;
  };

  // The model for `page`: the paper's choice when one was made, else chosen on a sample of `page` (or on
  // the sample of another page being chosen on right now, which this thread then helps to read). A near
  // tie goes to the first Chinese model of `configured`. Throws Cancelled when `cancel` is set and
  // BareError when `deadline` passes meanwhile, or what `read` throws.
  Choice choose(const GrayImage& page, const std::vector<std::string>& configured, const ReadSample& read,
                std::chrono::steady_clock::time_point deadline, const CancelFlag* cancel);

  // Whether a page read with the paper's choice `model` at `confidence` (a mean word confidence) reads
  // markedly worse than the paper's pages recorded so far, or the paper's choice has changed since, so that
  // its variant should be sampled again.
  bool doubts(const std::string& model, int confidence) const;
  // Chooses on a sample of `page` on the calling thread alone; with enough Han text in the sample the
  // choice becomes the paper's. Throws like `read`.
  Choice chooseAgain(const GrayImage& page, const std::vector<std::string>& configured,
                     const ReadSample& read);
  // A Han page read by `model` at `confidence`, the measure of later doubts.
  void record(const std::string& model, int confidence);

 private:
  struct Sampling;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string chosen_;                  // the paper's choice, empty until made
  std::shared_ptr<Sampling> sampling_;  // the sample being read for it right now
  long confidenceSum_ = 0;              // of the pages `chosen_` read
  int pagesRead_ = 0;
};

struct RecognizedPage {
  PageText page;
  PageReading reading;
};

// The models for a page detected in `script` among `configured` (a setting, primary first): a Latin page is
// read by "eng" alone, a Han page by one Chinese model, which `hanVariant` picks when both are configured.
// Empty when the script is unknown or has no configured model, meaning: read with `configured` as it is.
std::vector<std::string> modelsForScript(const std::string& script,
                                         const std::vector<std::string>& configured,
                                         const std::string& hanVariant = "");

// Reads one page image: detects orientation and script, turns the page upright, picks the models from the
// script and reads it with engines from `pool`. What detection leaves unsure (the way up, or the script when
// it is not clearly Latin and a Chinese model is configured) is chosen on a sample of the page read each
// way; a page with nothing to choose between is read with `configured`. Throws like OcrEngine::read.
// `variants` holds the Chinese variant of the page's paper; without one the page is sampled on its own.
RecognizedPage readPageImage(const GrayImage& image, OcrEnginePool& pool,
                             const std::vector<std::string>& configured,
                             std::chrono::steady_clock::time_point deadline, const CancelFlag* cancel,
                             ChineseVariants* variants = nullptr);

// The recognised text of page `pageNumber`, trimmed and hashed like extracted text. Same failures as
// renderPdfPageForOcr and OcrEngine::read.
RecognizedPage recognizePdfPage(std::string_view bytes, int pageNumber, OcrEnginePool& pool,
                                const std::vector<std::string>& configured, const PageOcrLimits& limits = {},
                                const CancelFlag* cancel = nullptr, ChineseVariants* variants = nullptr);

}  // namespace quorvel::pdf
