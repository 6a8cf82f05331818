// Measures the PDF services against the command-line tools that do the same job, side by side in one run:
//   hash     a 1 GiB file: inspection vs `openssl dgst -sha256`, plus the inspection's peak memory;
//   extract  every PDF of a corpus: extract_pdf_pages vs `mutool draw -F txt` and `pdftotext`, file by file;
//   hostile  every file of a folder of hostile PDFs: wall time and peak memory of one extraction (default
//            limits) next to `mutool draw -F txt`, each in a fresh process, mutool stopped after a cap.
// Prints ratios and absolute medians. Usage:
//   pdf_bench hash <file> [rounds]      pdf_bench extract <corpus-folder> [rounds]
//   pdf_bench hostile <folder> [mutool-cap-seconds]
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
#include <iostream>
#include <string>
#include <vector>

#include "common/errors.h"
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
  std::fprintf(
      stderr, "usage: pdf_bench hash <file> [rounds] | extract <folder> [rounds] | hostile <folder> [cap]\n");
  return 2;
}
