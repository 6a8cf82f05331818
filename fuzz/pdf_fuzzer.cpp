// libFuzzer target over the two paths that read a researcher's PDF: the inspection of a file on disk and the
// page text extraction that follows it. Every input must come back as a record or a BareError, quickly and
// without leaks, and every record must serialise (its strings valid UTF-8).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "common/errors.h"
#include "pdf/extraction.h"
#include "pdf/inspection.h"

namespace {

std::string inputPath;

// Short budgets: a mutated bomb with many pages must still end well inside libFuzzer's time-out.
quorvel::pdf::ExtractionOptions fuzzLimits() {
  quorvel::pdf::ExtractionOptions options;
  options.limits.openTime = std::chrono::seconds(5);
  options.limits.pageTime = std::chrono::seconds(1);
  options.limits.fileTime = std::chrono::seconds(10);
  options.limits.memoryLimit = std::size_t{512} << 20;
  return options;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
  std::ofstream out(inputPath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("QUORVEL_FUZZ_TMP");
  std::string folder = std::string(base != nullptr ? base : "/tmp") + "/quorvel-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) abort();
  inputPath = folder + "/input.pdf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  writeInput(data, size);
  const auto records = quorvel::pdf::inspectPdfFiles({inputPath});
  (void)quorvel::pdf::toJson(records).dump();

  try {
    if (records.front().isReady()) {
      (void)quorvel::pdf::extractPdfPages(inputPath, records.front().sha256, fuzzLimits()).toJson().dump();
    } else {
      // Still give MuPDF the bytes, so inputs without the header exercise the parser too.
      (void)quorvel::pdf::extractPdfPagesFromMemory(std::string(reinterpret_cast<const char*>(data), size),
                                                    fuzzLimits())
          .toJson()
          .dump();
    }
  } catch (const quorvel::BareError&) {
    // A document that cannot be opened is a normal outcome.
  }
  return 0;
}
