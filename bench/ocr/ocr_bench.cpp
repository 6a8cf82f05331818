// Measures text recognition of real scans side by side in one run: pages of real PDFs, turned and rasterised
// as PNG or JPEG at 200 or 300 dpi (bench/ocr/run-bench makes them), each wrapped as an image-only PDF page
// the way scanners save them. The program's own path (draw the page, detect orientation and script, turn it
// upright, read it with the models it chooses; two worker threads sharing one engine pool, as the files
// queue runs it) against the `tesseract` command line given the right single model and `--psm 1` (one
// process per page, OMP_THREAD_LIMIT=1, two at a time), on the same images: pages per second, and the
// processor time each took (steadier when other work shares the machine). Accuracy against the
// born-digital text of each page: recall of English words of four letters or more (but "LaTeX", a logo in
// the guides), of pairs of adjacent Han characters. After the manifest's cases come three drawn here (see
// madeCases): small type turned a quarter, and Chinese cover scans in each script. Prints, never asserts.
// Also `batch`: one-page scans of a real PDF read through the recognition helper on every processor against
// tesseract as many at a time, with the helper's failures by message.
// Usage: ocr_bench <manifest> <work-folder> [interface-languages, e.g. en,zh-Hant]
//        ocr_bench batch <work-folder> <pdf> <first-page> <page-count>
// Manifest lines: <script en|zh-Hans|zh-Hant> <dpi> <png|jpeg> <turn> <image> <truth-text>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "db/settings.h"
#include "pdf/ocr_engine.h"
#include "pdf/page_ocr.h"
#include "pdf/recognition/process.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/scanned_pdf.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::u32string decode(const std::string& text) {
  std::u32string out;
  for (const quorvel::Utf8Char& c : quorvel::Utf8Chars(text)) {
    // Typeset ligatures (fi, fl, ffi...) count as their letters.
    static const char32_t* const kLigatures[] = {U"ff", U"fi", U"fl", U"ffi", U"ffl"};
    if (c.codePoint >= 0xFB00 && c.codePoint <= 0xFB04) {
      out += kLigatures[c.codePoint - 0xFB00];
    } else {
      out.push_back(c.codePoint);
    }
  }
  return out;
}

bool isHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

using Bag = std::map<std::u32string, int>;

Bag englishWords(const std::string& text) {
  Bag words;
  std::u32string word;
  for (char32_t c : decode(text) + U" ") {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
      word.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
    } else {
      // The LaTeX logo is drawn with a raised A and a lowered E: no reader of the scan sees the word in it.
      if (word.size() >= 4 && word != U"latex") ++words[word];
      word.clear();
    }
  }
  return words;
}

Bag hanPairs(const std::string& text) {
  Bag pairs;
  const std::u32string codes = decode(text);
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    if (isHan(codes[i]) && isHan(codes[i + 1])) ++pairs[codes.substr(i, 2)];
  }
  return pairs;
}

struct Recall {
  long found = 0;
  long expected = 0;
  void add(const Bag& truth, const Bag& seen) {
    for (const auto& [key, count] : truth) {
      expected += count;
      const auto hit = seen.find(key);
      if (hit != seen.end()) found += std::min(count, hit->second);
    }
  }
  double value() const { return expected ? static_cast<double>(found) / expected : 0; }
};

struct Scan {
  std::string script;  // en, zh-Hans, zh-Hant
  int dpi = 0;
  std::string format;  // png, jpeg
  int turn = 0;
  std::filesystem::path image;
  std::string truth;
};

std::string caseName(const Scan& scan) {
  return scan.script + " " + std::to_string(scan.dpi) + "dpi " + scan.format + " turned " +
         std::to_string(scan.turn);
}

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<unsigned char>(bytes[at + 3]);
}

// The image XObject of one scan, as a scanner's PDF holds it: a JPEG as it is (DCTDecode); a PNG's zlib data
// with its row filters (FlateDecode with the PNG predictor), so neither is decoded or re-encoded here.
struct EmbeddedImage {
  int width = 0;
  int height = 0;
  std::string stream;
};

EmbeddedImage embed(const Scan& scan) {
  const std::string bytes = readFile(scan.image);
  EmbeddedImage image;
  if (scan.format == "jpeg") {
    // The frame header (SOF0..SOF2) holds the size and the number of components.
    int components = 1;
    for (std::size_t at = 2; at + 9 < bytes.size();) {
      if (static_cast<unsigned char>(bytes[at]) != 0xFF) throw std::runtime_error("not a JPEG");
      const auto marker = static_cast<unsigned char>(bytes[at + 1]);
      const std::size_t length =
          (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
      if (marker >= 0xC0 && marker <= 0xC2) {
        image.height =
            (static_cast<unsigned char>(bytes[at + 5]) << 8) | static_cast<unsigned char>(bytes[at + 6]);
        image.width =
            (static_cast<unsigned char>(bytes[at + 7]) << 8) | static_cast<unsigned char>(bytes[at + 8]);
        components = static_cast<unsigned char>(bytes[at + 9]);
        break;
      }
      at += 2 + length;
    }
    image.stream = quorvel::testing::pdf::streamOf(
        bytes, "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                   std::to_string(image.height) +
                   (components == 3 ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray") +
                   " /BitsPerComponent 8 /Filter /DCTDecode");
    return image;
  }
  // PNG: 8-byte signature, then chunks of length, type, data, CRC.
  std::string data;
  int colors = 1;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint32_t length = bigEndian32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      image.width = static_cast<int>(bigEndian32(bytes, at + 8));
      image.height = static_cast<int>(bigEndian32(bytes, at + 12));
      if (bytes[at + 16] != 8 || (bytes[at + 17] != 0 && bytes[at + 17] != 2) || bytes[at + 20] != 0)
        throw std::runtime_error("expected an 8-bit gray or RGB, non-interlaced PNG");
      colors = bytes[at + 17] == 2 ? 3 : 1;
    } else if (type == "IDAT") {
      data += bytes.substr(at + 8, length);
    }
    at += 12 + length;
  }
  image.stream = quorvel::testing::pdf::streamOf(
      data, "/Type /XObject /Subtype /Image /Width " + std::to_string(image.width) + " /Height " +
                std::to_string(image.height) +
                (colors == 3 ? " /ColorSpace /DeviceRGB" : " /ColorSpace /DeviceGray") +
                " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                std::to_string(colors) + " /BitsPerComponent 8 /Columns " + std::to_string(image.width) +
                " >>");
  return image;
}

// One image-only page per scan, sized so the image fills it at the scan's resolution.
std::string scannedPdf(const std::vector<Scan>& scans) {
  std::vector<std::string> objects(2);
  std::string kids;
  for (const Scan& scan : scans) {
    const EmbeddedImage image = embed(scan);
    const int pageObject = static_cast<int>(objects.size()) + 1;
    kids += std::to_string(pageObject) + " 0 R ";
    const std::string width = std::to_string(image.width * 72.0 / scan.dpi);
    const std::string height = std::to_string(image.height * 72.0 / scan.dpi);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                      "] /Resources << /XObject << /Im0 " + std::to_string(pageObject + 2) +
                      " 0 R >> >> /Contents " + std::to_string(pageObject + 1) + " 0 R >>");
    objects.push_back(quorvel::testing::pdf::streamOf("q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q"));
    objects.push_back(image.stream);
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(scans.size()) + " >>";
  return quorvel::testing::pdf::rawPdf(objects);
}

// Processor time used so far by this process (all its threads) or by its waited-for children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Run {
  double seconds = 0;
  double cpu = 0;  // processor seconds: on a shared machine the steadier measure of the work done
  std::vector<std::string> texts;
  std::vector<std::string> readings;  // how each page was read (in-process only)
};

std::string describe(const quorvel::pdf::PageReading& reading) {
  std::string models;
  for (const std::string& code : reading.languages) models += (models.empty() ? "" : "+") + code;
  char margins[64];
  std::snprintf(margins, sizeof margins, " (margins %.1f, %.2f)", reading.orientationConfidence,
                reading.scriptConfidence);
  return "turned " + std::to_string(reading.turnedBy) + ", script " +
         (reading.script.empty() ? std::string("unsure") : reading.script) + margins + ", " + models +
         (reading.variantSampled
              ? (reading.sampleKept ? " (variant sampled here, sample kept)" : " (variant sampled here)")
              : "") +
         ", " + std::to_string(reading.dpi) + " dpi" +
         (reading.detectionLooks > 1 ? ", detection looked twice" : "") +
         (reading.sampledTurns ? ", way up sampled" : "") +
         (reading.sampledScripts ? ", script sampled" : "");
}

// Cases drawn here rather than scanned, of the shapes detection finds hardest: a full page of 6 pt type
// turned a quarter either way, and a Chinese document's opening pages in large sparse type saved as JPEG.
// The program reads the pages as the PDF holds them; the command line reads each page's raster upright,
// as PGM (without the JPEG's loss).
struct MadeCase {
  std::string name;
  std::string pdf;
  std::vector<Scan> scans;
};

std::vector<MadeCase> madeCases(const std::filesystem::path& folder) {
  namespace fixtures = quorvel::testing::pdf;
  constexpr int kDpi = 200;
  std::vector<MadeCase> cases;
  const auto add = [&](const std::string& name, const std::string& script,
                       const std::vector<fixtures::ScannedPage>& pages) {
    MadeCase made{name, fixtures::scannedPdf(pages, kDpi), {}};
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const fixtures::ScannedRaster raster = fixtures::drawScannedPage(pages[i], kDpi);
      Scan scan;
      scan.script = script;
      scan.dpi = kDpi;
      scan.format = pages[i].jpegQuality > 0 ? "jpeg" : "pgm";
      scan.turn = pages[i].rotate;
      scan.image = folder / ("made-" + std::to_string(cases.size()) + "-" + std::to_string(i) + ".pgm");
      std::ofstream(scan.image, std::ios::binary) << "P5\n"
                                                  << raster.width << " " << raster.height << "\n255\n"
                                                  << raster.pixels;
      for (const std::string& line : pages[i].lines) scan.truth += line + "\n";
      made.scans.push_back(std::move(scan));
    }
    cases.push_back(std::move(made));
  };
  add("en 6pt 200dpi turned 90, 270", "en", {fixtures::smallTypePage(90), fixtures::smallTypePage(270)});
  add("zh-Hans cover 24pt 200dpi jpeg", "zh-Hans", fixtures::chineseCoverPages());
  add("zh-Hant cover 24pt 200dpi jpeg", "zh-Hant", fixtures::traditionalCoverPages());
  return cases;
}

// The program's path, from the scanned PDF's bytes: two threads, one shared pool.
Run recognizeInProcess(const std::string& pdf, std::size_t pageCount, quorvel::pdf::OcrEnginePool& pool,
                       const std::vector<std::string>& languages) {
  Run run;
  run.texts.resize(pageCount);
  run.readings.resize(pageCount);
  std::atomic<std::size_t> next{0};
  quorvel::pdf::ChineseVariants variants;  // the case's pages are one paper
  const auto work = [&] {
    for (std::size_t i = next++; i < pageCount; i = next++) {
      try {
        quorvel::pdf::RecognizedPage page = quorvel::pdf::recognizePdfPage(pdf, static_cast<int>(i) + 1, pool,
                                                                           languages, {}, nullptr, &variants);
        run.texts[i] = page.page.textContent;
        run.readings[i] = describe(page.reading);
      } catch (const std::exception& error) {
        run.readings[i] = std::string("FAILED: ") + error.what();  // counts as nothing read
      }
    }
  };
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuSeconds(RUSAGE_SELF);
  std::thread helper(work);
  work();
  helper.join();
  run.seconds = secondsSince(start);
  run.cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
  return run;
}

pid_t spawnTesseract(const std::filesystem::path& image, const std::filesystem::path& output,
                     const std::string& languages, int dpi) {
  std::vector<std::string> args = {"tesseract", image.string(),      "stdout", "-l", languages,
                                   "--dpi",     std::to_string(dpi), "--psm",  "1"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {"OMP_THREAD_LIMIT=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind("OMP_THREAD_LIMIT=", 0) != 0) environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// One process per page, two at a time, on the image files themselves.
Run recognizeWithCli(const std::vector<Scan>& scans, const std::filesystem::path& folder,
                     const std::string& model) {
  Run run;
  run.texts.resize(scans.size());
  std::vector<std::filesystem::path> outputs;
  for (std::size_t i = 0; i < scans.size(); ++i)
    outputs.push_back(folder / ("cli-" + std::to_string(i) + ".txt"));
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
  std::size_t next = 0;
  int running = 0;
  while (next < scans.size() || running > 0) {
    while (running < 2 && next < scans.size()) {
      if (spawnTesseract(scans[next].image, outputs[next], model, scans[next].dpi) > 0) ++running;
      ++next;
    }
    int status = 0;
    if (::wait(&status) > 0) --running;
  }
  run.seconds = secondsSince(start);
  run.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  for (std::size_t i = 0; i < scans.size(); ++i)
    run.texts[i] = quorvel::pdf::joinCjkRuns(readFile(outputs[i]));
  return run;
}

Recall recallOf(const std::vector<Scan>& scans, const std::vector<std::string>& texts) {
  Recall recall;
  for (std::size_t i = 0; i < scans.size(); ++i) {
    if (scans[i].script == "en") {
      recall.add(englishWords(scans[i].truth), englishWords(texts[i]));
    } else {
      recall.add(hanPairs(scans[i].truth), hanPairs(texts[i]));
    }
  }
  return recall;
}

struct Totals {
  double ourSeconds = 0;
  double cliSeconds = 0;
  double ourCpu = 0;
  double cliCpu = 0;
  std::size_t pages = 0;
  double worstRecall = 1;
  std::string worstCase;
  Recall ours;
  Recall cli;
};

// ---- batch: the helper on every processor against tesseract as many at a time -------------------------

std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Processor seconds a running process has used, from /proc; 0 when it cannot be read.
double processCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index == 14 || index == 15) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Each scan as a one-page paper, read through the recognition helper on `parallel` threads at once, as the
// files queue runs pages of several papers; failures are counted by message. The helper is the one the
// earlier rounds warmed: the program keeps its engines between papers.
Run recognizeThroughHelper(quorvel::pdf::RecognitionProcess& helper,
                           const std::vector<std::unique_ptr<quorvel::pdf::SealedPdf>>& papers,
                           std::size_t parallel, const std::vector<std::string>& languages,
                           std::map<std::string, int>& failures) {
  Run run;
  run.texts.resize(papers.size());
  std::mutex mutex;
  const std::optional<pid_t> before = helper.pid();
  const double cpuStart = before ? processCpuSeconds(*before) : 0;
  const Clock::time_point start = Clock::now();
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < papers.size(); i = next++) {
      try {
        run.texts[i] = helper.recognize(*papers[i], 1, languages, {}, nullptr).page.textContent;
      } catch (const std::exception& error) {
        std::lock_guard lock(mutex);
        ++failures[error.what()];
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < parallel; ++t) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  run.seconds = secondsSince(start);
  const std::optional<pid_t> after = helper.pid();
  run.cpu = after && after == before ? processCpuSeconds(*after) - cpuStart : -1;  // -1: the helper changed
  return run;
}

// tesseract on every image, `parallel` processes at a time, OMP_THREAD_LIMIT=1.
Run recognizeImagesWithCli(const std::vector<std::filesystem::path>& images,
                           const std::filesystem::path& folder, std::size_t parallel, int dpi) {
  Run run;
  run.texts.resize(images.size());
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
  std::size_t next = 0;
  std::size_t running = 0;
  while (next < images.size() || running > 0) {
    while (running < parallel && next < images.size()) {
      const auto output = folder / ("batch-cli-" + std::to_string(next) + ".txt");
      if (spawnTesseract(images[next], output, "eng", dpi) > 0) ++running;
      ++next;
    }
    int status = 0;
    if (::wait(&status) > 0) --running;
  }
  run.seconds = secondsSince(start);
  run.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
  return run;
}

// Pages `first`..`first + count - 1` of `source` drawn at 200 dpi by pdftoppm as scans, each its own
// one-page paper; both sides read all of them, in OCR_BENCH_ROUNDS interleaved rounds (2), at as many pages
// at once as this process has processors. The helper's failures are listed by message, so a page that
// fails only some of the time shows.
int runBatch(const std::filesystem::path& folder, const std::filesystem::path& source, int first, int count) {
  std::filesystem::create_directories(folder);
  const std::size_t parallel = usableProcessors();
  const char* roundsText = std::getenv("OCR_BENCH_ROUNDS");
  const int rounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 2;
  constexpr int kDpi = 200;
  std::vector<std::filesystem::path> images;
  std::vector<std::string> papers;
  for (int page = first; page < first + count; ++page) {
    const auto base = folder / ("batch-p" + std::to_string(page));
    const auto image = base.string() + ".png";
    if (!std::filesystem::exists(image)) {
      const std::string command = "pdftoppm -r " + std::to_string(kDpi) + " -gray -png -singlefile -f " +
                                  std::to_string(page) + " -l " + std::to_string(page) + " '" +
                                  source.string() + "' '" + base.string() + "'";
      if (std::system(command.c_str()) != 0) {
        std::cerr << "ocr_bench: pdftoppm could not draw page " << page << " of " << source << "\n";
        return 1;
      }
    }
    images.emplace_back(image);
    Scan scan;
    scan.script = "en";
    scan.dpi = kDpi;
    scan.format = "png";
    scan.image = image;
    papers.push_back(scannedPdf({scan}));
  }
  const std::vector<std::string> languages = quorvel::db::defaultOcrLanguages("en");
  std::vector<std::unique_ptr<quorvel::pdf::SealedPdf>> sealed;
  for (const std::string& bytes : papers) sealed.push_back(std::make_unique<quorvel::pdf::SealedPdf>(bytes));
  std::vector<double> ours, theirs, ourCpu, theirCpu;
  std::map<std::string, int> failures;
  quorvel::pdf::RecognitionProcess recognizer(QUORVEL_RECOGNIZER_PROGRAM);
  {
    // Warm: every thread's engines loaded once, as a running program has them.
    std::map<std::string, int> warmFailures;
    recognizeThroughHelper(recognizer, sealed, parallel, languages, warmFailures);
    for (const auto& [message, times] : warmFailures) failures[message] += times;
  }
  for (int round = 0; round < rounds; ++round) {
    const Run helper = recognizeThroughHelper(recognizer, sealed, parallel, languages, failures);
    const Run cli = recognizeImagesWithCli(images, folder, parallel, kDpi);
    ours.push_back(helper.seconds);
    ourCpu.push_back(helper.cpu);
    theirs.push_back(cli.seconds);
    theirCpu.push_back(cli.cpu);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double pages = static_cast<double>(papers.size());
  std::printf(
      "batch: %zu one-page scans (%s pages %d-%d, %d dpi), %zu pages at once, %d interleaved rounds\n",
      papers.size(), source.filename().c_str(), first, first + count - 1, kDpi, parallel, rounds);
  std::printf("  helper (engines kept)               %6.2f pages/s   CPU %6.1f s\n", pages / median(ours),
              median(ourCpu));
  std::printf("  tesseract --psm 1, %zu at a time    %6.2f pages/s   CPU %6.1f s\n", parallel,
              pages / median(theirs), median(theirCpu));
  std::printf("  ratio helper wall / tesseract wall: %.2f\n", median(ours) / median(theirs));
  int failed = 0;
  for (const auto& [message, times] : failures) {
    std::printf("  failed %d times: %s\n", times, message.c_str());
    failed += times;
  }
  std::printf("  pages failed: %d of %zu read (the warming pass included)\n", failed,
              papers.size() * static_cast<std::size_t>(rounds + 1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "batch")
    return runBatch(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  if (argc < 3) {
    std::cerr << "usage: ocr_bench <manifest> <work-folder> [interface-languages]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  std::vector<std::string> interfaces;
  {
    std::stringstream list(argc > 3 ? argv[3] : "en");
    for (std::string each; std::getline(list, each, ',');) interfaces.push_back(each);
  }

  // Cases in manifest order, each with its pages, then the ones drawn here (with their PDF).
  std::vector<MadeCase> cases;
  {
    std::ifstream manifest(argv[1]);
    for (std::string line; std::getline(manifest, line);) {
      std::istringstream fields(line);
      Scan scan;
      std::string image;
      std::string truth;
      if (!(fields >> scan.script >> scan.dpi >> scan.format >> scan.turn >> image >> truth)) continue;
      scan.image = image;
      scan.truth = readFile(truth);
      const std::string name = caseName(scan);
      if (cases.empty() || cases.back().name != name) cases.push_back({name, {}, {}});
      cases.back().scans.push_back(std::move(scan));
    }
  }
  if (cases.empty()) std::cerr << "ocr_bench: the manifest lists no scans; only the cases drawn here run\n";
  std::filesystem::create_directories(folder);
  for (MadeCase& made : madeCases(folder)) cases.push_back(std::move(made));
  std::printf(
      "Recall: English words of 4+ letters on English pages, pairs of Han characters on Chinese pages.\n");
  std::printf(
      "program = this program's path (2 threads, engines kept); CLI = tesseract -l <right model> --psm 1\n");

  for (const std::string& interface : interfaces) {
    const std::vector<std::string> languages = quorvel::db::defaultOcrLanguages(interface);
    std::string joined;
    for (const std::string& code : languages) joined += (joined.empty() ? "" : "+") + code;
    std::printf("\n== interface %s, default models %s\n", interface.c_str(), joined.c_str());
    std::printf("%-32s %5s | %8s %7s | %8s %7s | %6s %6s\n", "case", "pages", "program", "recall", "CLI",
                "recall", "speed", "cpu");
    quorvel::pdf::OcrEnginePool pool;
    std::map<std::string, Totals> totals;  // by script
    for (const auto& [name, madePdf, scans] : cases) {
      const std::string pdf = madePdf.empty() ? scannedPdf(scans) : madePdf;
      const Run ours = recognizeInProcess(pdf, scans.size(), pool, languages);
      const std::string model = scans.front().script == "en"        ? "eng"
                                : scans.front().script == "zh-Hans" ? "chi_sim"
                                                                    : "chi_tra";
      const Run cli = recognizeWithCli(scans, folder, model);
      const Recall ourRecall = recallOf(scans, ours.texts);
      const Recall cliRecall = recallOf(scans, cli.texts);
      std::printf("%-32s %5zu | %6.3f/s %7.3f | %6.3f/s %7.3f | %5.2fx %5.2fx\n", name.c_str(), scans.size(),
                  scans.size() / ours.seconds, ourRecall.value(), scans.size() / cli.seconds,
                  cliRecall.value(), cli.seconds / ours.seconds, cli.cpu / ours.cpu);
      for (std::size_t i = 0; i < scans.size(); ++i) {
        std::printf("    %s: %s\n", scans[i].image.filename().c_str(), ours.readings[i].c_str());
      }
      std::fflush(stdout);
      Totals& total = totals[scans.front().script];
      total.ourSeconds += ours.seconds;
      total.cliSeconds += cli.seconds;
      total.ourCpu += ours.cpu;
      total.cliCpu += cli.cpu;
      total.pages += scans.size();
      total.ours.found += ourRecall.found;
      total.ours.expected += ourRecall.expected;
      total.cli.found += cliRecall.found;
      total.cli.expected += cliRecall.expected;
      if (ourRecall.value() < total.worstRecall) {
        total.worstRecall = ourRecall.value();
        total.worstCase = name;
      }
    }
    std::printf(
        "\nper script (interface %s): recall over all cases, worst case, throughput against the CLI\n",
        interface.c_str());
    for (const auto& [script, total] : totals) {
      std::printf(
          "  %-8s program %.3f (worst %.3f, %s)  CLI %.3f  pages/s %.3f vs %.3f = %.2fx, processor time "
          "%.2fx\n",
          script.c_str(), total.ours.value(), total.worstRecall, total.worstCase.c_str(), total.cli.value(),
          total.pages / total.ourSeconds, total.pages / total.cliSeconds, total.cliSeconds / total.ourSeconds,
          total.cliCpu / total.ourCpu);
    }
  }
  return 0;
}
