// Measures the PDF services against the command-line tools that do the same job, side by side in one run:
//   hash     a 1 GiB file: inspection vs `openssl dgst -sha256`, plus the inspection's peak memory;
//   extract  every PDF of a corpus: extract_pdf_pages vs `mutool draw -F txt` and `pdftotext`, file by file;
//   hostile  every file of a folder of hostile PDFs: wall time and peak memory of one extraction (default
//            limits) next to `mutool draw -F txt`, each in a fresh process, mutool stopped after a cap;
//   mend     PDFs extracted with and without the mend of fonts that have no Unicode map: the time it adds,
//            the lost letters (ligature codes, spacing accents) left either way; mend-show prints them.
// Prints ratios and absolute medians. Usage:
//   pdf_bench hash <file> [rounds]      pdf_bench extract <corpus-folder> [rounds]
//   pdf_bench hostile <folder> [mutool-cap-seconds]    pdf_bench mend <folder-or-list-file> [rounds]
//   pdf_bench inspect-once <file>       pdf_bench extract-once <file>   (child modes for peak memory)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/utf8.h"
#include "pdf/extraction.h"
#include "pdf/inspection.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;
  bool stopped = false;  // killed at the cap
};

// Runs a command with stdout and stderr sent to /dev/null and waits for it (killing it after `capSeconds`
// when that is positive), measuring wall time and the child's peak resident memory.
ChildRun runChild(const std::vector<std::string>& argv, double capSeconds = 0) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  ChildRun run;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  for (;;) {
    if (wait4(pid, &status, capSeconds > 0 ? WNOHANG : 0, &usage) == pid) break;
    if (secondsSince(start) > capSeconds) {
      kill(pid, SIGKILL);
      run.stopped = true;
      wait4(pid, &status, 0, &usage);
      break;
    }
    usleep(5000);
  }
  run.seconds = secondsSince(start);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKb = usage.ru_maxrss;
  return run;
}

std::string self;

int benchHash(const std::string& file, int rounds) {
  const auto size = std::filesystem::file_size(file);
  std::printf("hash: %s, %.2f GiB, %d rounds (alternating, file in page cache)\n", file.c_str(),
              static_cast<double>(size) / (1 << 30), rounds);
  // Warm the page cache so both sides read from memory.
  quorvel::pdf::inspectPdfPath(file);
  std::vector<double> ours;
  std::vector<double> openssl;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    quorvel::pdf::inspectPdfPath(file);
    ours.push_back(secondsSince(start));
    const ChildRun tool = runChild({"openssl", "dgst", "-sha256", file});
    if (tool.status != 0) {
      std::fprintf(stderr, "openssl failed\n");
      return 1;
    }
    openssl.push_back(tool.seconds);
  }
  const double gib = static_cast<double>(size) / (1 << 30);
  std::printf("  inspection median %.3f s (%.2f GiB/s); openssl dgst median %.3f s (%.2f GiB/s)\n",
              median(ours), gib / median(ours), median(openssl), gib / median(openssl));
  std::printf("  RATIO inspection throughput / openssl throughput = %.3f (goal >= 0.9)\n",
              median(openssl) / median(ours));

  // Peak memory of a fresh process that inspects the file, against one that inspects a 5-byte file.
  const std::string tiny = (std::filesystem::temp_directory_path() / "quorvel-bench-tiny.pdf").string();
  std::FILE* out = std::fopen(tiny.c_str(), "wb");
  std::fputs("%PDF-", out);
  std::fclose(out);
  const ChildRun big = runChild({self, "inspect-once", file});
  const ChildRun small = runChild({self, "inspect-once", tiny});
  const ChildRun opensslRss = runChild({"openssl", "dgst", "-sha256", file});
  std::filesystem::remove(tiny);
  std::printf(
      "  peak RSS: inspecting %.2f GiB %.1f MB, inspecting 5 bytes %.1f MB (growth %.1f MB); openssl %.1f MB "
      "(goal < 16 MB)\n",
      gib, big.maxRssKb / 1024.0, small.maxRssKb / 1024.0, (big.maxRssKb - small.maxRssKb) / 1024.0,
      opensslRss.maxRssKb / 1024.0);
  return big.status == 0 ? 0 : 1;
}

struct FileTimes {
  std::string path;
  int pages = 0;
  double ours = 0;
  double mutool = 0;
  double pdftotext = 0;
  std::string note;
};

int benchExtract(const std::string& folder, int rounds) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::printf("extract: %zu PDF files under %s, best of %d rounds per file and tool, tools interleaved\n",
              files.size(), folder.c_str(), rounds);

  std::vector<FileTimes> results;
  int failedDocuments = 0;
  long failedPages = 0;
  for (const std::string& file : files) {
    FileTimes times;
    times.path = file;
    std::string digest;
    try {
      digest = quorvel::pdf::inspectPdfPath(file).sha256;
    } catch (const quorvel::BareError& error) {
      continue;  // not a PDF by its header; none of the tools is timed on it
    }
    times.ours = times.mutool = times.pdftotext = 1e30;
    for (int round = 0; round < rounds; ++round) {
      const auto start = Clock::now();
      try {
        const auto extraction = quorvel::pdf::extractPdfPages(file, digest);
        times.pages = extraction.pageCount;
        if (round == 0) failedPages += static_cast<long>(extraction.failedPages.size());
      } catch (const quorvel::BareError& error) {
        times.note = error.what();
      }
      times.ours = std::min(times.ours, secondsSince(start));
      times.mutool = std::min(
          times.mutool, runChild({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file}).seconds);
      times.pdftotext = std::min(times.pdftotext, runChild({"pdftotext", "-q", file, "/dev/null"}).seconds);
    }
    if (!times.note.empty()) ++failedDocuments;
    results.push_back(times);
  }
  if (results.empty()) {
    std::fprintf(stderr, "no PDF files found\n");
    return 1;
  }
  double ours = 0, mutool = 0, pdftotext = 0;
  long pages = 0;
  std::vector<double> oursEach, mutoolEach, pdftotextEach, perFileRatio;
  for (const FileTimes& t : results) {
    ours += t.ours;
    mutool += t.mutool;
    pdftotext += t.pdftotext;
    pages += t.pages;
    oursEach.push_back(t.ours);
    mutoolEach.push_back(t.mutool);
    pdftotextEach.push_back(t.pdftotext);
    perFileRatio.push_back(t.ours / t.mutool);
  }
  std::printf("  files %zu, pages %ld, documents that failed to open %d, failed pages %ld\n", results.size(),
              pages, failedDocuments, failedPages);
  std::printf("  total: extract_pdf_pages %.2f s, mutool draw -F txt %.2f s, pdftotext %.2f s\n", ours,
              mutool, pdftotext);
  std::printf("  median per file: extract_pdf_pages %.4f s, mutool %.4f s, pdftotext %.4f s\n",
              median(oursEach), median(mutoolEach), median(pdftotextEach));
  std::printf("  pages per second: extract_pdf_pages %.0f, mutool %.0f, pdftotext %.0f\n", pages / ours,
              pages / mutool, pages / pdftotext);
  std::printf(
      "  RATIO extract_pdf_pages / mutool (total time) = %.3f (goal <= 1.1); median per-file ratio %.3f\n",
      ours / mutool, median(perFileRatio));
  std::printf("  RATIO extract_pdf_pages / pdftotext (total time) = %.3f\n", ours / pdftotext);
  std::sort(results.begin(), results.end(),
            [](const FileTimes& a, const FileTimes& b) { return a.ours > b.ours; });
  std::printf("  slowest files (extract_pdf_pages s / mutool s / pdftotext s, pages):\n");
  for (std::size_t i = 0; i < std::min<std::size_t>(8, results.size()); ++i) {
    const FileTimes& t = results[i];
    std::printf("    %.3f / %.3f / %.3f  %5d  %s%s%s\n", t.ours, t.mutool, t.pdftotext, t.pages,
                t.path.c_str(), t.note.empty() ? "" : "  ", t.note.c_str());
  }
  return 0;
}

// One extraction with the default limits, as an import runs it; prints what came of it.
int extractOnce(const std::string& file) {
  try {
    const std::string digest = quorvel::pdf::inspectPdfPath(file).sha256;
    const auto extraction = quorvel::pdf::extractPdfPages(file, digest);
    std::printf("%d pages, %zu failed%s%s\n", extraction.pageCount, extraction.failedPages.size(),
                extraction.failedPages.empty() ? "" : ": ",
                extraction.failedPages.empty() ? "" : extraction.failedPages.front().error.c_str());
  } catch (const quorvel::BareError& error) {
    std::printf("%s\n", error.what());
  }
  return 0;
}

std::string describe(const ChildRun& run) {
  char text[96];
  std::snprintf(text, sizeof text, "%s%8.2f s %8.1f MB", run.stopped ? ">" : " ", run.seconds,
                run.maxRssKb / 1024.0);
  return text;
}

int benchHostile(const std::string& folder, double mutoolCap) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  std::printf("hostile: %zu files under %s, one fresh process each; mutool stopped after %.0f s ('>')\n",
              files.size(), folder.c_str(), mutoolCap);
  std::printf("  %-28s %26s %26s  %s\n", "file", "extract_pdf_pages", "mutool draw -F txt", "outcome");
  for (const std::string& file : files) {
    const ChildRun ours = runChild({self, "extract-once", file});
    const ChildRun mutool =
        runChild({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", file}, mutoolCap);
    // The child's outcome line, run again with its output kept (cheap next to the measured run).
    std::string outcome;
    if (std::FILE* pipe = popen(("'" + self + "' extract-once '" + file + "'").c_str(), "r")) {
      char line[512];
      if (std::fgets(line, sizeof line, pipe) != nullptr) outcome = line;
      pclose(pipe);
    }
    if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
    std::printf("  %-28s %26s %26s  %s\n", std::filesystem::path(file).filename().c_str(),
                describe(ours).c_str(), describe(mutool).c_str(), outcome.c_str());
  }
  return 0;
}

}  // namespace

// Characters a font without a Unicode map leaves in page text: TeX's ligature codes, its T1 hyphen, and
// spacing accents followed by a letter.
long lostLetters(const std::string& text) {
  const std::u32string chars = quorvel::decodeUtf8(text);
  long count = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if ((c >= 0x0B && c <= 0x0F) || (c >= 0x1B && c <= 0x1F) || c == 0x7F) {
      ++count;
      continue;
    }
    const bool accent = c == 0xB4 || c == 0xA8 || c == 0x2C6 || c == 0x2DC || c == 0x2C7 || c == 0x2D8 ||
                        c == 0x2D9 || c == 0x2DA || c == 0xB8 || c == 0x2DD || c == 0x2DB;
    if (accent && i + 1 < chars.size() && ((chars[i + 1] | 0x20) >= 'a' && (chars[i + 1] | 0x20) <= 'z'))
      ++count;
  }
  return count;
}

// The mend of text from fonts without a Unicode map: every PDF of a folder (or listed one per line in a
// file) extracted with and without it, interleaved, best of `rounds`; the characters left of lost letters
// either way, the pages mended and the pages whose text says nothing.
int benchMend(const std::string& source, int rounds, bool show) {
  std::vector<std::string> files;
  if (std::filesystem::is_directory(source)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
      if (entry.is_regular_file() && entry.path().extension() == ".pdf")
        files.push_back(entry.path().string());
    }
  } else if (std::filesystem::path(source).extension() == ".pdf") {
    files.push_back(source);
  } else {
    std::ifstream list(source);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) files.push_back(line);
    }
  }
  std::sort(files.begin(), files.end());
  std::printf("mend: %zu PDF files from %s, best of %d rounds, with and without the mend interleaved\n",
              files.size(), source.c_str(), rounds);
  double with = 0, without = 0;
  long pages = 0, lostBefore = 0, lostAfter = 0, mendedPages = 0, silentPages = 0, documentsMended = 0;
  std::vector<double> perFile;
  for (const std::string& file : files) {
    std::string digest;
    try {
      digest = quorvel::pdf::inspectPdfPath(file).sha256;
    } catch (const quorvel::BareError&) {
      continue;
    }
    double bestWith = 1e30, bestWithout = 1e30;
    quorvel::pdf::PageExtraction mended, plain;
    try {
      for (int round = 0; round < rounds; ++round) {
        quorvel::pdf::ExtractionOptions options;
        options.mendText = false;
        auto start = Clock::now();
        plain = quorvel::pdf::extractPdfPages(file, digest, options);
        bestWithout = std::min(bestWithout, secondsSince(start));
        options.mendText = true;
        start = Clock::now();
        mended = quorvel::pdf::extractPdfPages(file, digest, options);
        bestWith = std::min(bestWith, secondsSince(start));
      }
    } catch (const quorvel::BareError&) {
      continue;
    }
    with += bestWith;
    without += bestWithout;
    perFile.push_back(bestWith / bestWithout);
    pages += mended.pageCount;
    long fileBefore = 0, fileAfter = 0, fileMended = 0;
    for (const auto& page : plain.pages) fileBefore += lostLetters(page.textContent);
    for (const auto& page : mended.pages) {
      fileAfter += lostLetters(page.textContent);
      if (page.mend) ++fileMended;
      if (page.saysNothing) ++silentPages;
      if (show && page.mend) {
        // The first changed line of the page, before and after.
        const auto lineAt = [](const std::string& text, std::size_t unit) {
          const std::size_t at = quorvel::utf8OffsetOfUtf16(text, unit).value_or(0);
          const std::size_t from = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
          return text.substr(from, text.find('\n', at) - from);
        };
        if (!page.mend->stretches.empty()) {
          std::printf("    p%d: %s\n      -> %s\n", page.pageNumber,
                      lineAt(page.mend->original, page.mend->stretches.front().originalStart).c_str(),
                      lineAt(page.textContent, page.mend->stretches.front().mendedStart).c_str());
        }
      }
    }
    lostBefore += fileBefore;
    lostAfter += fileAfter;
    mendedPages += fileMended;
    if (fileMended > 0) ++documentsMended;
    if (fileBefore > 0 || fileAfter > 0 || show) {
      std::printf("  %6ld -> %-6ld lost letters, %4ld pages mended, %.3f s / %.3f s  %s\n", fileBefore,
                  fileAfter, fileMended, bestWith, bestWithout, file.c_str());
    }
  }
  std::printf(
      "  files %zu, pages %ld, documents mended %ld, pages mended %ld, pages whose text says nothing %ld\n",
      perFile.size(), pages, documentsMended, mendedPages, silentPages);
  std::printf("  lost letters: %ld without the mend, %ld with it\n", lostBefore, lostAfter);
  std::printf("  total: with the mend %.2f s, without %.2f s\n", with, without);
  std::printf(
      "  RATIO with / without the mend (total time) = %.3f (goal <= 1.05); median per-file ratio %.3f\n",
      with / without, median(perFile));
  return 0;
}

int main(int argc, char** argv) {
  self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "inspect-once" && argc == 3) {
    try {
      quorvel::pdf::inspectPdfPath(argv[2]);
    } catch (const quorvel::BareError& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  if (mode == "extract-once" && argc == 3) return extractOnce(argv[2]);
  if (mode == "hostile" && argc >= 3) return benchHostile(argv[2], argc > 3 ? std::atof(argv[3]) : 60);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : (mode == "hash" ? 5 : 1);
  if (mode == "hash" && argc >= 3) return benchHash(argv[2], rounds);
  if (mode == "extract" && argc >= 3) return benchExtract(argv[2], rounds);
  if ((mode == "mend" || mode == "mend-show") && argc >= 3)
    return benchMend(argv[2], rounds, mode == "mend-show");
  std::fprintf(stderr,
               "usage: pdf_bench hash <file> [rounds] | extract <folder> [rounds] | hostile <folder> [cap] | "
               "mend <folder or list> [rounds] | mend-show <folder or list>\n");
  return 2;
}
