// Measures text recognition of scanned pages side by side in one run: the in-process engine (two worker
// threads, one engine each, as the files queue runs it) against the `tesseract` command line on the same
// images (one process per page, OMP_THREAD_LIMIT=1, two at a time), and the accuracy of each against the
// born-digital text of the pages: recall of English words of four letters or more, and of pairs of adjacent
// Han characters. Also compares resolutions and language sets for the in-process engine. Prints, never
// asserts. Usage: ocr_bench <work-folder> [pages-per-language]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/ocr/texts.h"
#include "db/settings.h"
#include "pdf/ocr_engine.h"
#include "pdf/page_ocr.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/scanned_pdf.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::pdf::GrayImage;
using quorvel::testing::pdf::ScannedPage;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::u32string decode(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    out.push_back(c);
    i += length;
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
      if (word.size() >= 4) ++words[word];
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

struct Page {
  std::string script;  // "en", "zh-Hans", "zh-Hant"
  ScannedPage layout;
  std::string text;  // born-digital text, lines joined by newlines
};

// Lines of about `width` characters cut from the sentences, starting at sentence `first`.
std::vector<std::string> linesFrom(const std::vector<std::string>& sentences, std::size_t first,
                                   int lineCount, std::size_t width, bool spaced) {
  std::vector<std::string> lines;
  std::u32string current;
  std::size_t next = first;
  while (static_cast<int>(lines.size()) < lineCount) {
    std::u32string sentence = decode(sentences[next++ % sentences.size()]);
    if (spaced && !current.empty()) current.push_back(U' ');
    current += sentence;
    while (current.size() >= width && static_cast<int>(lines.size()) < lineCount) {
      std::size_t cut = width;
      if (spaced) {
        cut = current.rfind(U' ', width);
        if (cut == std::u32string::npos || cut == 0) cut = width;
      }
      std::string line;
      for (char32_t c : current.substr(0, cut)) {
        if (c < 0x80) {
          line += static_cast<char>(c);
        } else if (c < 0x800) {
          line += static_cast<char>(0xC0 | (c >> 6));
          line += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          line += static_cast<char>(0xE0 | (c >> 12));
          line += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          line += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      lines.push_back(line);
      current = current.substr(std::min(current.size(), cut + (spaced ? 1 : 0)));
    }
  }
  return lines;
}

std::vector<Page> makePages(int perScript, double fontSize) {
  std::vector<Page> pages;
  const struct {
    const char* script;
    const std::vector<std::string>* sentences;
    std::size_t width;
    bool spaced;
    int face;
  } scripts[] = {{"en", &quorvel::bench::kEnglishSentences, 88, true, 2},
                 {"zh-Hans", &quorvel::bench::kSimplifiedSentences, 40, false, 2},
                 {"zh-Hant", &quorvel::bench::kTraditionalSentences, 40, false, 3}};
  for (const auto& script : scripts) {
    for (int i = 0; i < perScript; ++i) {
      Page page;
      page.script = script.script;
      page.layout.lines =
          linesFrom(*script.sentences, static_cast<std::size_t>(i) * 5, 24, script.width, script.spaced);
      page.layout.fontSizePt = fontSize;
      page.layout.fontFace = script.face;
      for (const std::string& line : page.layout.lines) page.text += line + "\n";
      pages.push_back(std::move(page));
    }
  }
  return pages;
}

struct Run {
  double seconds = 0;
  std::vector<std::string> texts;
};

// Recognises every image on two threads, each with its own engine (loaded before the clock starts).
Run recognizeInProcess(const std::vector<GrayImage>& images, const std::vector<std::string>& languages) {
  Run run;
  run.texts.resize(images.size());
  quorvel::pdf::OcrEngine first(languages);
  quorvel::pdf::OcrEngine second(languages);
  std::atomic<std::size_t> next{0};
  const auto work = [&](quorvel::pdf::OcrEngine& engine) {
    for (std::size_t i = next++; i < images.size(); i = next++) {
      run.texts[i] = engine.recognize(images[i], Clock::now() + std::chrono::minutes(5), nullptr);
    }
  };
  const Clock::time_point start = Clock::now();
  std::thread helper([&] { work(second); });
  work(first);
  helper.join();
  run.seconds = secondsSince(start);
  return run;
}

void writePgm(const std::filesystem::path& path, const GrayImage& image) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << image.width << " " << image.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.pixels.data()),
            static_cast<std::streamsize>(image.pixels.size()));
}

pid_t spawnTesseract(const std::filesystem::path& image, const std::filesystem::path& output,
                     const std::string& languages, int dpi) {
  std::vector<std::string> args = {"tesseract", image.string(),      "stdout", "-l", languages,
                                   "--dpi",     std::to_string(dpi), "--psm",  "3"};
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

// One process per page, two at a time, on images already written.
Run recognizeWithCli(const std::vector<std::filesystem::path>& images, const std::string& languages,
                     int dpi) {
  Run run;
  run.texts.resize(images.size());
  std::vector<std::filesystem::path> outputs;
  for (const auto& image : images) outputs.push_back(image.string() + ".txt");
  const Clock::time_point start = Clock::now();
  std::size_t next = 0;
  int running = 0;
  while (next < images.size() || running > 0) {
    while (running < 2 && next < images.size()) {
      if (spawnTesseract(images[next], outputs[next], languages, dpi) > 0) ++running;
      ++next;
    }
    int status = 0;
    if (::wait(&status) > 0) --running;
  }
  run.seconds = secondsSince(start);
  for (std::size_t i = 0; i < images.size(); ++i) {
    std::ifstream in(outputs[i]);
    std::stringstream text;
    text << in.rdbuf();
    run.texts[i] = quorvel::pdf::joinCjkRuns(text.str());
  }
  return run;
}

std::string joined(const std::vector<std::string>& languages) {
  std::string out;
  for (const auto& code : languages) out += (out.empty() ? "" : "+") + code;
  return out;
}

struct Accuracy {
  Recall words;
  Recall hanSimplified;
  Recall hanTraditional;
};

Accuracy accuracyOf(const std::vector<Page>& pages, const std::vector<std::string>& texts) {
  Accuracy accuracy;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].script == "en") accuracy.words.add(englishWords(pages[i].text), englishWords(texts[i]));
    if (pages[i].script == "zh-Hans") accuracy.hanSimplified.add(hanPairs(pages[i].text), hanPairs(texts[i]));
    if (pages[i].script == "zh-Hant")
      accuracy.hanTraditional.add(hanPairs(pages[i].text), hanPairs(texts[i]));
  }
  return accuracy;
}

void printRow(const std::string& name, std::size_t pageCount, double seconds, const Accuracy& accuracy) {
  std::fflush(stdout);
  std::printf("%-34s %6.2f pages/s  word recall %.3f  Han pairs (Hans) %.3f  (Hant) %.3f\n", name.c_str(),
              pageCount / seconds, accuracy.words.value(), accuracy.hanSimplified.value(),
              accuracy.hanTraditional.value());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ocr_bench <work-folder> [pages-per-language]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int perScript = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string mode = argc > 3 ? argv[3] : "all";
  const double fontSize = argc > 4 ? std::atof(argv[4]) : 11;
  std::filesystem::create_directories(folder);

  const std::vector<Page> pages = makePages(perScript, fontSize);
  std::vector<ScannedPage> layouts;
  for (const Page& page : pages) layouts.push_back(page.layout);
  // Scanned at 300 dpi, as office scanners do by default.
  const std::string pdf = quorvel::testing::pdf::scannedPdf(layouts, 300);
  quorvel::testing::pdf::writeFile(folder / "scanned.pdf", pdf);
  std::printf(
      "%zu scanned Letter pages (%d English, %d Simplified, %d Traditional Chinese), 24 lines of %.0f pt "
      "each\n\n",
      pages.size(), perScript, perScript, perScript, fontSize);

  // Render every page once per resolution; recognition then reads the same images.
  std::map<int, std::vector<GrayImage>> imagesAt;
  for (int dpi : {200, 300}) {
    quorvel::pdf::PageOcrLimits limits;
    limits.size.dpi = dpi;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < pages.size(); ++i) {
      imagesAt[dpi].push_back(quorvel::pdf::renderPdfPageForOcr(pdf, static_cast<int>(i) + 1, limits));
    }
    std::printf("render at %d dpi: %.1f pages/s on one thread\n", dpi, pages.size() / secondsSince(start));
  }
  std::printf("\n");

  const std::vector<std::string> all = quorvel::db::defaultOcrLanguages("en");
  const int defaultDpi = quorvel::pdf::PageOcrLimits{}.size.dpi;
  const struct {
    std::vector<std::string> languages;
    int dpi;
  } configs[] = {
      {all, defaultDpi},
      {all, 200},
      {quorvel::db::defaultOcrLanguages("zh-Hans"), defaultDpi},
      {quorvel::db::defaultOcrLanguages("zh-Hant"), defaultDpi},
      {{"eng", "chi_sim"}, defaultDpi},
      {{"eng"}, defaultDpi},
      {{"chi_sim"}, defaultDpi},
      {{"chi_tra"}, defaultDpi},
  };
  double inProcessDefault = 0;
  for (const auto& config : configs) {
    if (mode == "quick" && !(config.languages == all && config.dpi == defaultDpi)) continue;
    if (mode == "resolutions" && config.languages != all) continue;
    const Run run = recognizeInProcess(imagesAt[config.dpi], config.languages);
    printRow("in-process " + joined(config.languages) + " @" + std::to_string(config.dpi), pages.size(),
             run.seconds, accuracyOf(pages, run.texts));
    if (config.languages == all && config.dpi == defaultDpi) inProcessDefault = pages.size() / run.seconds;
  }

  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    files.push_back(folder / ("page-" + std::to_string(i + 1) + ".pgm"));
    writePgm(files.back(), imagesAt[defaultDpi][i]);
  }
  const Run cli = recognizeWithCli(files, joined(all), defaultDpi);
  std::printf("\n");
  printRow("tesseract CLI " + joined(all) + " @" + std::to_string(defaultDpi), pages.size(), cli.seconds,
           accuracyOf(pages, cli.texts));
  std::printf("\nin-process / command line throughput (same images, 2 cores): %.2fx\n",
              inProcessDefault / (pages.size() / cli.seconds));
  return 0;
}
