// Text recognition in a helper process: pages are drawn and read by `quorvel-recognizer` with the code of
// pdf/page_ocr.h, so the fragmented heap recognition leaves behind (engines of hundreds of MB, page rasters)
// ends with the helper instead of staying with the program. The helper starts on the first page asked for
// and ends when the owner says it has been idle; a helper that dies fails only the pages it was reading.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancellation.h"
#include "pdf/page_ocr.h"
#include "pdf/posix_file.h"

namespace quorvel::pdf {

// What a page fails with when the helper ended while reading it (a crash, a kill, its memory limit).
inline constexpr const char* kRecognitionStoppedMessage =
    "Text recognition stopped unexpectedly on this page.";

// The address space the helper may take, so that a runaway page fails (or ends the helper) before it takes
// the machine. Measured: at most 0.7 GB reading 15 pages at once, engines and rasters included; this leaves
// room for several times the threads and for MuPDF's budget on a few pages at once.
inline constexpr std::uint64_t kRecognizerAddressSpace = std::uint64_t{8} << 30;

// A paper's verified bytes in a sealed memory file (it can be neither written nor resized any more), which
// the helper maps read-only: the bytes cross once per paper, and never live on the program's heap.
class SealedPdf {
 public:
  // Throws BareError when the memory file cannot be made.
  explicit SealedPdf(std::string_view bytes);

  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }
  std::uint64_t id() const { return id_; }  // unique in this process

 private:
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t id_ = 0;
};

class RecognitionProcess {
 public:
  // `program` is the helper's path; nothing is started before the first page.
  explicit RecognitionProcess(std::filesystem::path program,
                              std::uint64_t addressSpaceLimit = kRecognizerAddressSpace);
  ~RecognitionProcess();  // ends the helper
  RecognitionProcess(const RecognitionProcess&) = delete;
  RecognitionProcess& operator=(const RecognitionProcess&) = delete;

  // Throws BareError naming the path when the helper is not there or cannot be run.
  void checkProgram() const;

  // Page `pageNumber` of `paper`, read by the helper exactly as recognizePdfPage reads it, the pages of one
  // paper sharing one choice of Chinese variant. Starts the helper when none runs. Thread-safe: each
  // caller's page is read at the same time as the others'. Throws Cancelled when `cancel` is set (the helper
  // stops the page too), BareError with the helper's message when the page failed, with
  // kRecognitionStoppedMessage when the helper ended while reading it twice (a page the helper ended under
  // is tried once more, alone, so one hostile page fails only itself), and when the helper cannot start.
  RecognizedPage recognize(const SealedPdf& paper, int pageNumber, const std::vector<std::string>& languages,
                           const PageOcrLimits& limits, const CancelFlag* cancel);

  struct IdleCheck {
    bool ended = false;                                        // the helper was ended by this call
    std::optional<std::chrono::steady_clock::time_point> due;  // when it will have been idle long enough
  };
  // Ends the helper when no page has been asked for during `idle` and none is being read.
  IdleCheck endIfIdle(std::chrono::milliseconds idle);
  // Ends the helper now: pages being read fail, or stop when cancelled. Waits for it to exit, killing it when
  // it has not after a short grace. Safe to call again, and a later page starts a new helper.
  void end();

  std::optional<pid_t> pid() const;   // of the helper running now
  std::size_t loadedEngines() const;  // as the running helper last reported; 0 when none runs

 private:
  struct Helper;
  struct Connection {
    UniqueFd socket;
    std::uint64_t generation = 0;
  };
  enum class Asked { Answered, Cancelled, Stopped, TimedOut };
  struct Answer;

  Answer ask(const nlohmann::json& request, const SealedPdf& paper, int pageNumber, const CancelFlag* cancel,
             std::chrono::steady_clock::time_point deadline);
  // A connection to the running helper (started when none runs), counted in `asking_` until ask() ends.
  Connection connect(const CancelFlag* cancel);
  // A connection to the running helper, when one runs; a helper found gone goes to `gone`, to be ended
  // outside the lock. Caller holds mutex_.
  std::optional<Connection> takeConnection(std::unique_ptr<Helper>& gone);
  void markAsking();  // caller holds mutex_
  std::unique_ptr<Helper> start(std::uint64_t generation, const CancelFlag* cancel) const;
  void stopped(std::uint64_t generation);

  // Pages tried again after the helper ended under them run alone, one after another; first tries wait
  // while any is waiting.
  void enterFirstTry(const CancelFlag* cancel);
  void leaveFirstTry();
  void enterRetry(const CancelFlag* cancel);
  void leaveRetry();

  const std::filesystem::path program_;
  const std::uint64_t addressSpaceLimit_;
  const std::vector<std::string> environment_;  // what the helper inherits

  mutable std::mutex mutex_;
  std::unique_ptr<Helper> helper_;
  std::uint64_t generation_ = 0;  // of the newest helper started
  std::vector<Connection> idle_;  // to the helper of `generation_`, each waiting for its next page
  std::size_t asking_ = 0;        // pages being read now
  std::chrono::steady_clock::time_point lastAsked_;
  std::mutex starting_;  // one helper starts at a time

  std::mutex gateMutex_;
  std::condition_variable gateChanged_;
  std::size_t firstTries_ = 0;
  std::size_t retriesWaiting_ = 0;
  bool retrying_ = false;
};

}  // namespace quorvel::pdf
