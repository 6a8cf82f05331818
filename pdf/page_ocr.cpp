// One page at a time: open the verified bytes under MuPDF's budget, draw the page, close the document, then
// recognise. The document is never kept between pages, so no MuPDF state crosses threads.
#include "pdf/page_ocr.h"

#include <algorithm>

#include "common/errors.h"
#include "common/utf8.h"
#include "pdf/han_variants.h"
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

// Below these, Tesseract's detection is a guess: the page is read as it lies, with the configured models.
// (Its own command line turns a page only from an orientation margin of 7; scripts score lower.)
constexpr float kMinOrientationConfidence = 7.0F;
// Script confidence is the lead over the runner-up, which for Chinese text is Japanese (they share the
// Han characters): a Chinese page scores about 1, a Latin one 15 or more.
constexpr float kMinScriptConfidence = 0.5F;

// Detection first looks at a few characters and looks again, more widely, only when that left the page
// unsure. A Chinese page pays for five times the characters asked for (see OrientationDetector::detect),
// which made detection a sixth of its reading time. Measured on scans of real pages at 200 and 300 dpi:
// 150 characters (a first look) found the turn of every Chinese page with margins of 7.1 to 17 where 250
// gave 11 to 27. An English page stops soon after the characters asked for, once its script is clear, so a
// second look costs it little.
constexpr int kFirstLookCharacters = 30;
constexpr int kSecondLookCharacters = 80;

bool isSure(const std::optional<PageOrientation>& found) {
  return found && found->orientationConfidence >= kMinOrientationConfidence &&
         found->scriptConfidence >= kMinScriptConfidence;
}

// How much more confident the Traditional model must be on a sample to win outright. Measured on typeset
// pages: on Traditional text it leads by about 15 points, while on Simplified text the Simplified model leads
// by less than one, so the band in between is a tie left to the setting's order.
constexpr int kTraditionalConfidenceLead = 4;

bool isHanScript(const std::string& script) {
  // Detection names Chinese pages "Han", or "Japanese" when they hold many characters Japanese shares.
  return script == "Han" || script == "Japanese";
}

// The first Chinese model of `configured`, the one the setting (or the interface language) prefers.
std::string firstChinese(const std::vector<std::string>& configured) {
  for (const std::string& code : configured) {
    if (code == "chi_sim" || code == "chi_tra") return code;
  }
  return "chi_sim";
}

// The fewest lines of text the rows above or below a kept sample are read as.
constexpr int kLinesReadApart = 3;

// A band of rows of a page image.
struct Band {
  GrayImage rows;  // with margins, see rowsOf
  int top = 0;
  int count = 0;            // rows of the page it covers
  bool wholeLines = false;  // its edges fall between lines of text (or on the page's)
};

// Rows `top` to `top + count` of `image`, with a margin of white above and below, so that no line of a band
// cut between lines touches the image's edge.
GrayImage rowsOf(const GrayImage& image, int top, int count) {
  const auto width = static_cast<std::size_t>(image.width);
  const int margin = std::max(image.dpi, 8) / 8;
  GrayImage rows;
  rows.width = image.width;
  rows.height = count + 2 * margin;
  rows.dpi = image.dpi;
  rows.pixels.assign(static_cast<std::size_t>(rows.height) * width, 255);
  std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(top) * width),
              static_cast<std::size_t>(count) * width,
              rows.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(margin) * width));
  return rows;
}

// The band of an eighth of the page (at least an inch) holding the most ink: five or six lines of body text.
// (Measured on real scans: a band of three or four lines let the wrong model win on some pages.) Its edges
// move out to the nearest rows without ink, a few lines at most, so that it holds whole lines and its
// reading is a part of the page's.
Band inkiestBand(const GrayImage& image) {
  const auto width = static_cast<std::size_t>(image.width);
  const int band = std::min(image.height, std::max(image.height / 8, std::max(image.dpi, 1)));
  std::vector<long> ink(static_cast<std::size_t>(image.height) + 1, 0);  // prefix sums of dark pixels per row
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* row = image.pixels.data() + static_cast<std::size_t>(y) * width;
    long dark = 0;
    for (std::size_t x = 0; x < width; ++x) dark += row[x] < 128 ? 1 : 0;
    ink[static_cast<std::size_t>(y) + 1] = ink[static_cast<std::size_t>(y)] + dark;
  }
  int best = 0;
  for (int top = 0; top + band <= image.height; top += std::max(1, band / 8)) {
    if (ink[top + band] - ink[top] > ink[best + band] - ink[best]) best = top;
  }
  // A speck or two of noise between lines still counts as no ink.
  const auto blank = [&](int y) { return (ink[y + 1] - ink[y]) * 500 <= image.width; };
  const int reach = std::max(1, band / 4);
  int top = best;
  while (top > 0 && best - top < reach && !blank(top)) --top;
  int end = best + band;  // one past the band's last row
  while (end < image.height && end - (best + band) < reach && !blank(end - 1)) ++end;
  if ((top == 0 || blank(top)) && (end == image.height || blank(end - 1))) {
    // Cut in the middle of the gaps between lines, so that no line is left with its edge at the cut.
    int gap = top;
    while (gap > 0 && blank(gap - 1)) --gap;
    top = top == 0 ? 0 : (gap + top + 1) / 2;
    gap = end;
    while (gap < image.height && blank(gap)) ++gap;
    end = end == image.height ? end : (end + gap) / 2;
    // Tesseract misreads a line or two read on their own (measured: a line above the band lost its first
    // characters), so a band that leaves so few lines above or below takes them in.
    const auto fewLines = [&](int from, int to) {
      int lines = 0;
      for (int y = from; y < to && lines < kLinesReadApart; ++y)
        lines += !blank(y) && (y == from || blank(y - 1));
      return lines < kLinesReadApart;
    };
    if (fewLines(0, top)) top = 0;
    if (fewLines(end, image.height)) end = image.height;
    return {rowsOf(image, top, end - top), top, end - top, true};
  }
  return {rowsOf(image, best, band), best, band, false};
}

bool hasInk(const GrayImage& image) {
  return std::any_of(image.pixels.begin(), image.pixels.end(), [](unsigned char p) { return p < 128; });
}

// The page read around a band already read: the rows above it and below it, each on its own, and the three
// readings joined in page order, the confidence weighted by words.
OcrEngine::Reading readAroundBand(OcrEngine& engine, const GrayImage& page, int top, int rows,
                                  OcrEngine::Reading band, Clock::time_point deadline,
                                  const CancelFlag* cancel) {
  std::vector<OcrEngine::Reading> parts;
  const auto readRows = [&](int from, int count) {
    if (count <= 0) return;
    const GrayImage part = rowsOf(page, from, count);
    if (hasInk(part)) parts.push_back(engine.read(part, deadline, cancel));
  };
  readRows(0, top);
  parts.push_back(std::move(band));
  readRows(top + rows, page.height - top - rows);
  OcrEngine::Reading joined;
  long sum = 0;
  for (const OcrEngine::Reading& part : parts) {
    if (!joined.text.empty() && joined.text.back() != '\n') joined.text += '\n';
    joined.text += part.text;
    sum += static_cast<long>(part.meanConfidence) * part.words;
    joined.words += part.words;
  }
  joined.meanConfidence = joined.words > 0 ? static_cast<int>(sum / joined.words) : 0;
  return joined;
}

// Below this many Han characters in its sample, a page's choice serves that page only (a title page, a
// figure with a caption): too little text to speak for the paper.
constexpr int kHanForPaperChoice = 40;

// How many points of mean word confidence a page read with its paper's model may fall below the paper's
// pages so far before its variant is sampled again. Measured: a Traditional page read with the
// Simplified model scores 6 (clean typeset pages) to 15 points (real scans) below the right model, while
// pages of one paper read with the right model stayed within 2 points of each other. A false doubt costs
// one sample; a missed one, the page's text.
constexpr int kVariantDoubt = 4;

bool bothChinese(const std::vector<std::string>& configured) {
  const auto has = [&](const char* code) {
    return std::find(configured.begin(), configured.end(), code) != configured.end();
  };
  return has("chi_sim") && has("chi_tra");
}

int hanCharacters(const std::string& text) {
  int count = 0;
  for (std::size_t at = 0; at + 2 < text.size(); ++at) {
    // Three-byte UTF-8 sequences of U+3400..U+9FFF start with 0xE3 (from 0x90) to 0xE9.
    const auto lead = static_cast<unsigned char>(text[at]);
    const auto next = static_cast<unsigned char>(text[at + 1]);
    if ((lead == 0xE3 && next >= 0x90) || (lead >= 0xE4 && lead <= 0xE9)) {
      ++count;
      at += 2;
    }
  }
  return count;
}

// The winner of a sample read by both models. First by the characters: each model writes its own script
// even for the other's glyphs, but where a glyph differs too much it reads some other character instead,
// so the right model's reading holds more characters of its own script. (Measured: on Simplified and
// Traditional pages of body and cover type, the right model led by 1 to 11 such characters, while in large
// sparse type the Traditional model scored up to 10 points more confident on both.) When they hold as many,
// by confidence: Traditional must lead clearly, since on Simplified body text the two models score within
// a point or so of each other; a near tie goes to the setting's first Chinese model.
std::string sampleWinner(const OcrEngine::Reading& simplified, const OcrEngine::Reading& traditional,
                         const std::vector<std::string>& configured) {
  const int simplifiedOwn = oneScriptCharacters(simplified.text, false);
  const int traditionalOwn = oneScriptCharacters(traditional.text, true);
  if (simplifiedOwn != traditionalOwn) return simplifiedOwn > traditionalOwn ? "chi_sim" : "chi_tra";
  if (traditional.meanConfidence >= simplified.meanConfidence + kTraditionalConfidenceLead) return "chi_tra";
  if (simplified.meanConfidence >= traditional.meanConfidence) return "chi_sim";
  return firstChinese(configured);
}

// A Latin page scores a script margin of 5 to 50 over the runner-up; below this, with a Chinese model
// configured, the page may as well be Chinese in large sparse type (a cover, a title page), which detection
// reads as few, broad shapes, and both scripts are tried on it.
constexpr float kMinLatinOverChinese = 5.0F;

bool hasChinese(const std::vector<std::string>& configured) {
  return std::any_of(configured.begin(), configured.end(),
                     [](const std::string& code) { return code == "chi_sim" || code == "chi_tra"; });
}

// One guess at how an unsure page lies and what it is written in, with the reading of its sample.
struct Trial {
  int turn = 0;
  std::string script;
  std::vector<std::string> models;
  GrayImage upright;  // the page turned back by `turn` (empty when it lies upright)
  Band band;
  OcrEngine::Reading reading;
};

// The share of a reading's characters (other than spaces) that are Han.
double hanShare(const std::string& text) {
  int others = 0;
  for (const Utf8Char& c : Utf8Chars(text)) others += c.codePoint > U' ' ? 1 : 0;
  return others > 0 ? static_cast<double>(hanCharacters(text)) / others : 0;
}

// A sample the English model reads as this many words at this mean confidence is Latin text: the same
// model reads a Chinese page as a few short words, or as many of low confidence.
constexpr int kSettledLatinWords = 30;
constexpr int kSettledLatinConfidence = 85;

// Below this mean confidence, a Chinese model's reading of a sample is no evidence that the page is Chinese.
constexpr int kMinHanSampleConfidence = 60;

// Chooses how an unsure page lies and what it is written in on its inkiest band. The way up first, read
// with the first of `scripts`: the most confident of `turns`, since text upside down reads as fragments of
// low confidence. Then, at that turn, the script: Han when the Chinese model reads the band mostly as Han
// characters with some confidence. Each model's confidence is its own (the English one reads a Chinese
// title as short words scoring as high as the Chinese one), while the Chinese model reads Latin text as
// Latin letters. A tie goes to the earlier guess, detection's own.
Trial bestTrial(const GrayImage& image, const std::vector<int>& turns,
                const std::vector<std::string>& scripts, const std::vector<std::string>& configured,
                const ChineseVariants::ReadSample& read) {
  const auto tryOn = [&](int turn, GrayImage turned, const std::string& script) {
    std::vector<std::string> models = modelsForScript(script, configured, firstChinese(configured));
    Band band = inkiestBand(turn != 0 ? turned : image);
    OcrEngine::Reading reading = read(models.front(), band.rows);
    return Trial{turn, script, std::move(models), std::move(turned), std::move(band), std::move(reading)};
  };
  std::optional<Trial> best;
  for (int turn : turns) {
    Trial trial = tryOn(turn, turn != 0 ? rotateGray(image, 360 - turn) : GrayImage{}, scripts.front());
    if (!best || trial.reading.meanConfidence > best->reading.meanConfidence) best = std::move(trial);
  }
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    if (best->script == "Latin" && best->reading.words >= kSettledLatinWords &&
        best->reading.meanConfidence >= kSettledLatinConfidence)
      break;  // a band of body text read confidently in English: no Chinese page reads so
    Trial other = tryOn(best->turn, best->upright, scripts[i]);
    const Trial& han = scripts[i] == "Han" ? other : *best;
    const bool isHan =
        han.reading.meanConfidence >= kMinHanSampleConfidence && hanShare(han.reading.text) >= 0.5;
    if (isHan == (scripts[i] == "Han")) best = std::move(other);
  }
  return std::move(*best);
}

}  // namespace

// One page's sample and its two readings, each taken by whichever thread gets to it first.
struct ChineseVariants::Sampling {
  static constexpr const char* kModels[2] = {"chi_sim", "chi_tra"};
  Band sample;
  bool taken[2] = {false, false};
  std::optional<OcrEngine::Reading> readings[2];
  bool finished = false;
  std::string winner;

  std::optional<int> untaken() const {
    for (int i = 0; i < 2; ++i) {
      if (!taken[i]) return i;
    }
    return std::nullopt;
  }
};

ChineseVariants::Choice ChineseVariants::choose(const GrayImage& page,
                                                const std::vector<std::string>& configured,
                                                const ReadSample& read, Clock::time_point deadline,
                                                const CancelFlag* cancel) {
  std::unique_lock lock(mutex_);
  std::shared_ptr<Sampling> mine;  // this page's sample, once this thread started one
  for (;;) {
    throwIfCancelled(cancel);
    if (Clock::now() > deadline) throw BareError("Recognising the text of this page took too long.");
    if (mine && mine->finished) {
      Choice choice{mine->winner, true};
      if (mine->sample.wholeLines) {
        choice.sampleReading = mine->readings[mine->winner == Sampling::kModels[0] ? 0 : 1];
        choice.sampleTop = mine->sample.top;
        choice.sampleRows = mine->sample.count;
      }
      return choice;
    }
    if (!mine && !chosen_.empty()) return {chosen_, false};
    if (!mine && !sampling_) {
      lock.unlock();
      auto started = std::make_shared<Sampling>();
      started->sample = inkiestBand(page);
      lock.lock();
      if (!chosen_.empty() || sampling_) continue;  // another page got there first
      mine = sampling_ = std::move(started);
    }
    // The sample this thread reads: its own page's, else the one being read for the paper.
    const std::shared_ptr<Sampling> current = mine ? mine : sampling_;
    const std::optional<int> task = current->untaken();
    if (!task) {
      // Both readings are under way; the thread reading the last one finishes the choice.
      changed_.wait_for(lock, std::chrono::milliseconds(50));
      continue;
    }
    current->taken[*task] = true;
    lock.unlock();
    std::optional<OcrEngine::Reading> reading;
    try {
      reading = read(Sampling::kModels[*task], current->sample.rows);
    } catch (...) {
      lock.lock();
      current->taken[*task] = false;  // another thread may read it instead
      changed_.notify_all();
      throw;
    }
    lock.lock();
    current->readings[*task] = std::move(reading);
    if (current->readings[0] && current->readings[1]) {
      const OcrEngine::Reading& simplified = *current->readings[0];
      const OcrEngine::Reading& traditional = *current->readings[1];
      current->winner = sampleWinner(simplified, traditional, configured);
      current->finished = true;
      const OcrEngine::Reading& won = current->winner == "chi_sim" ? simplified : traditional;
      if (chosen_.empty() && hanCharacters(won.text) >= kHanForPaperChoice) chosen_ = current->winner;
      if (sampling_ == current) sampling_.reset();
      changed_.notify_all();
    }
  }
}

ChineseVariants::Choice ChineseVariants::chooseAgain(const GrayImage& page,
                                                     const std::vector<std::string>& configured,
                                                     const ReadSample& read) {
  const GrayImage sample = inkiestBand(page).rows;
  const OcrEngine::Reading simplified = read("chi_sim", sample);
  const OcrEngine::Reading traditional = read("chi_tra", sample);
  const std::string winner = sampleWinner(simplified, traditional, configured);
  const OcrEngine::Reading& won = winner == "chi_sim" ? simplified : traditional;
  if (hanCharacters(won.text) >= kHanForPaperChoice) {
    std::lock_guard lock(mutex_);
    if (chosen_ != winner) {
      chosen_ = winner;
      confidenceSum_ = 0;
      pagesRead_ = 0;
    }
  }
  return {winner, true};
}

bool ChineseVariants::doubts(const std::string& model, int confidence) const {
  std::lock_guard lock(mutex_);
  if (model != chosen_) return !chosen_.empty();  // the paper's choice changed while this page was read
  if (pagesRead_ == 0) return false;
  return confidence * pagesRead_ < confidenceSum_ - static_cast<long>(kVariantDoubt) * pagesRead_;
}

void ChineseVariants::record(const std::string& model, int confidence) {
  std::lock_guard lock(mutex_);
  if (model != chosen_) return;
  confidenceSum_ += confidence;
  ++pagesRead_;
}

std::string readVerifiedPdfBytes(const std::string& path, const std::string& expectedSha256,
                                 std::uint64_t maxBytes, const CancelFlag* cancel) {
  OpenedPdf opened = openVerifiedPdf(path, expectedSha256, kExtractChangedMessage, maxBytes, cancel);
  if (!opened.bytes) {
    throw BareError("The PDF is larger than " + std::to_string(maxBytes >> 20) +
                    " MiB, the most text recognition reads.");
  }
  return std::move(*opened.bytes);
}

GrayImage renderPdfPageForOcr(std::string_view bytes, int pageNumber, const PageOcrLimits& limits,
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

OcrEnginePool::Lease<OcrEngine> OcrEnginePool::engine(const std::vector<std::string>& languages) {
  std::string key;
  for (const std::string& code : languages) key += (key.empty() ? "" : "+") + code;
  {
    std::lock_guard lock(mutex_);
    ++modelsLent_;
  }
  std::optional<Idle> found = takeIdle(key);
  if (found && found->model) return Lease<OcrEngine>(*this, key, std::move(found->model));
  try {
    return Lease<OcrEngine>(*this, key, std::make_unique<OcrEngine>(languages));
  } catch (...) {
    std::lock_guard lock(mutex_);
    --modelsLent_;
    throw;
  }
}

OcrEnginePool::Lease<OrientationDetector> OcrEnginePool::detector() {
  {
    std::lock_guard lock(mutex_);
    ++detectorsLent_;
  }
  std::optional<Idle> found = takeIdle("osd");
  if (found && found->detector) return Lease<OrientationDetector>(*this, "osd", std::move(found->detector));
  try {
    return Lease<OrientationDetector>(*this, "osd", std::make_unique<OrientationDetector>());
  } catch (...) {
    std::lock_guard lock(mutex_);
    --detectorsLent_;
    throw;
  }
}

// The engine this thread put back last, else the latest of any thread: an engine that stays on its thread
// allocates and frees in that thread's heap arena, instead of freeing into another thread's under its lock.
std::optional<OcrEnginePool::Idle> OcrEnginePool::takeIdle(const std::string& key) {
  std::lock_guard lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  auto chosen = idle_.rend();
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->key != key) continue;
    if (chosen == idle_.rend()) chosen = it;
    if (it->owner == self) {
      chosen = it;
      break;
    }
  }
  if (chosen == idle_.rend()) return std::nullopt;
  Idle found = std::move(*chosen);
  idle_.erase(std::next(chosen).base());
  return found;
}

void OcrEnginePool::giveBack(std::string key, std::unique_ptr<OcrEngine> engine) {
  Idle idle{std::move(key), std::move(engine), nullptr, Clock::now(), std::this_thread::get_id()};
  {
    std::lock_guard lock(mutex_);
    --modelsLent_;
  }
  keep(std::move(idle));
}

void OcrEnginePool::giveBack(std::string key, std::unique_ptr<OrientationDetector> detector) {
  Idle idle{std::move(key), nullptr, std::move(detector), Clock::now(), std::this_thread::get_id()};
  {
    std::lock_guard lock(mutex_);
    --detectorsLent_;
  }
  keep(std::move(idle));
}

void OcrEnginePool::setMaxIdleModels(std::size_t count) {
  std::lock_guard lock(mutex_);
  maxIdleModels_ = count;
}

void OcrEnginePool::keep(Idle idle) {
  std::vector<Idle> dropped;
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(idle));
    std::size_t models = 0;
    for (const Idle& each : idle_) models += each.model ? 1 : 0;
    for (auto it = idle_.begin(); models > maxIdleModels_ && it != idle_.end();) {
      if (it->model) {
        dropped.push_back(std::move(*it));
        it = idle_.erase(it);
        --models;
      } else {
        ++it;
      }
    }
  }
  // `dropped` unloads here, outside the lock.
}

std::optional<Clock::time_point> OcrEnginePool::releaseIdle(std::chrono::milliseconds idle) {
  std::vector<Idle> dropped;
  std::optional<Clock::time_point> next;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      const Clock::time_point due = it->lastUse + idle;
      if (due <= now) {
        dropped.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        next = next ? std::min(*next, due) : due;
        ++it;
      }
    }
  }
  return next;
}

void OcrEnginePool::clear() {
  std::vector<Idle> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(idle_);
}

std::size_t OcrEnginePool::loaded() const {
  std::lock_guard lock(mutex_);
  return idle_.size() + modelsLent_ + detectorsLent_;
}

std::size_t OcrEnginePool::loadedModels() const {
  std::lock_guard lock(mutex_);
  std::size_t models = modelsLent_;
  for (const Idle& each : idle_) models += each.model ? 1 : 0;
  return models;
}

std::vector<std::string> modelsForScript(const std::string& script,
                                         const std::vector<std::string>& configured,
                                         const std::string& hanVariant) {
  const auto has = [&](const char* code) {
    return std::find(configured.begin(), configured.end(), code) != configured.end();
  };
  if (script == "Latin") return has("eng") ? std::vector<std::string>{"eng"} : std::vector<std::string>{};
  if (!isHanScript(script)) return {};
  if (has("chi_sim") && has("chi_tra")) {
    if (hanVariant == "chi_sim" || hanVariant == "chi_tra") return {hanVariant};
    return {firstChinese(configured)};
  }
  if (has("chi_sim")) return {"chi_sim"};
  if (has("chi_tra")) return {"chi_tra"};
  return {};
}

RecognizedPage readPageImage(const GrayImage& image, OcrEnginePool& pool,
                             const std::vector<std::string>& configured, Clock::time_point deadline,
                             const CancelFlag* cancel, ChineseVariants* variants) {
  RecognizedPage result;
  result.reading.dpi = image.dpi;
  std::optional<PageOrientation> found;
  std::optional<OcrEnginePool::Lease<OrientationDetector>> detector;
  try {
    detector.emplace(pool.detector());
  } catch (const BareError&) {
    // Without the detection model every page is read as it lies, as before it existed.
  }
  if (detector) {
    found = (*detector)->detect(image, cancel, kFirstLookCharacters);
    result.reading.detectionLooks = 1;
    if (!isSure(found)) {
      result.reading.detectionLooks = 2;
      // A page with too few characters for the wider look keeps what the first one saw.
      std::optional<PageOrientation> again = (*detector)->detect(image, cancel, kSecondLookCharacters);
      if (again) found = std::move(again);
    }
    detector.reset();
  }
  if (found) {
    result.reading.orientationConfidence = found->orientationConfidence;
    result.reading.scriptConfidence = found->scriptConfidence;
  }
  const ChineseVariants::ReadSample readSample = [&](const std::string& model, const GrayImage& sample) {
    return pool.engine({model})->read(sample, deadline, cancel);
  };
  // What detection is trusted with; what it leaves unsure is tried on samples of the page.
  const bool knownScript = found && (found->script == "Latin" || isHanScript(found->script)) &&
                           !modelsForScript(found->script, configured).empty();
  const bool turnTrusted = knownScript && found->orientationConfidence >= kMinOrientationConfidence;
  const bool scriptTrusted =
      knownScript && found->scriptConfidence >= kMinScriptConfidence &&
      !(found->script == "Latin" && found->scriptConfidence < kMinLatinOverChinese && hasChinese(configured));
  std::optional<GrayImage> upright;
  std::string script;  // the script whose models read the page, empty for the configured ones
  std::optional<Trial> sampled;
  if (turnTrusted && scriptTrusted) {
    script = found->script;
    if (found->turnedBy != 0) {
      result.reading.turnedBy = found->turnedBy;
      upright = rotateGray(image, 360 - found->turnedBy);
    }
  } else {
    std::vector<int> turns;
    if (turnTrusted) {
      turns = {found->turnedBy};
    } else {
      // Unsure detection gets the axis of the lines right far more often than their direction: small type
      // turned a quarter was found turned the other way round with a margin of 9.
      const int detected = found ? found->turnedBy : 0;
      turns = {detected, (detected + 180) % 360};
      // Below the margin, a quarter turn may be no turn at all.
      if (found && detected % 180 != 0 && found->orientationConfidence < kMinOrientationConfidence)
        turns.push_back(0);
      if (!found) turns.resize(1);  // too little text to tell: most such pages (covers, titles) lie upright
    }
    std::vector<std::string> scripts;
    if (scriptTrusted) {
      scripts = {found->script};
    } else {
      if (found && !modelsForScript(found->script, configured).empty()) scripts.push_back(found->script);
      for (const char* each : {"Latin", "Han"}) {
        if (std::find(scripts.begin(), scripts.end(), each) == scripts.end() &&
            !modelsForScript(each, configured).empty())
          scripts.emplace_back(each);
      }
    }
    if (turns.size() * scripts.size() > 1) {
      sampled = bestTrial(image, turns, scripts, configured, readSample);
      result.reading.sampledTurns = turns.size() > 1;
      result.reading.sampledScripts = scripts.size() > 1;
      script = sampled->script;
      result.reading.turnedBy = sampled->turn;
      if (sampled->turn != 0) upright = std::move(sampled->upright);
    } else if (turnTrusted && found->turnedBy != 0) {
      // Nothing to choose between: turned as found and read with the configured models.
      result.reading.turnedBy = found->turnedBy;
      upright = rotateGray(image, 360 - found->turnedBy);
    }
  }
  const GrayImage& page = upright ? *upright : image;
  // Simplified or Traditional, when the page is Han and both are configured.
  std::optional<ChineseVariants> ownVariants;
  ChineseVariants* chinese = nullptr;
  if (isHanScript(script) && bothChinese(configured)) {
    chinese = variants != nullptr ? variants : &ownVariants.emplace();
  }
  std::optional<ChineseVariants::Choice> choice;
  if (!script.empty()) {
    std::string variant;
    if (chinese != nullptr) {
      choice = chinese->choose(page, configured, readSample, deadline, cancel);
      variant = choice->model;
      result.reading.variantSampled = choice->sampled;
    }
    result.reading.languages = modelsForScript(script, configured, variant);
    if (!result.reading.languages.empty()) result.reading.script = script;
  }
  if (result.reading.languages.empty()) result.reading.languages = configured;
  OcrEngine::Reading read;
  if (choice && choice->sampleReading &&
      result.reading.languages == std::vector<std::string>{choice->model}) {
    // This page's sample was read by the model that reads the page: only the rest of it is left.
    read = readAroundBand(*pool.engine(result.reading.languages), page, choice->sampleTop, choice->sampleRows,
                          std::move(*choice->sampleReading), deadline, cancel);
    result.reading.sampleKept = true;
  } else if (sampled && sampled->band.wholeLines && result.reading.languages == sampled->models) {
    read = readAroundBand(*pool.engine(result.reading.languages), page, sampled->band.top,
                          sampled->band.count, std::move(sampled->reading), deadline, cancel);
    result.reading.sampleKept = true;
  } else {
    read = pool.engine(result.reading.languages)->read(page, deadline, cancel);
  }
  if (chinese != nullptr) {
    const std::string model = result.reading.languages.front();
    if (!result.reading.variantSampled && chinese->doubts(model, read.meanConfidence)) {
      // Read markedly worse than the paper's pages so far: perhaps the paper changed variant here.
      const ChineseVariants::Choice again = chinese->chooseAgain(page, configured, readSample);
      result.reading.variantSampled = true;
      if (again.model != model) {
        result.reading.languages = {again.model};
        read = pool.engine(result.reading.languages)->read(page, deadline, cancel);
      }
    }
    chinese->record(result.reading.languages.front(), read.meanConfidence);
  }
  result.page.textContent = trimUnicodeWhiteSpace(read.text);
  result.page.textHash = sha256Hex(result.page.textContent);
  return result;
}

RecognizedPage recognizePdfPage(std::string_view bytes, int pageNumber, OcrEnginePool& pool,
                                const std::vector<std::string>& configured, const PageOcrLimits& limits,
                                const CancelFlag* cancel, ChineseVariants* variants) {
  const GrayImage image = renderPdfPageForOcr(bytes, pageNumber, limits, cancel);
  RecognizedPage page =
      readPageImage(image, pool, configured, Clock::now() + limits.recognizeTime, cancel, variants);
  page.page.pageNumber = pageNumber;
  return page;
}

}  // namespace quorvel::pdf
