// The messages between the program and its text recognition helper (pdf/recognition/process.h and
// pdf/recognition/server.h): each one a 4-byte little-endian length and that many bytes of JSON on a Unix
// stream socket, the paper's memory file or a new connection's socket passed along as a descriptor. Both
// sides bound what they read. The program checks every field the helper sends back, since a hostile page
// may have left the helper in any state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "pdf/page_ocr.h"
#include "pdf/posix_file.h"

namespace quorvel::pdf::recognition {

// Raised whenever a message's meaning changes, so a helper of another build is refused at its start.
inline constexpr int kProtocolVersion = 1;
// The descriptor on which the helper finds its end of the control socket.
inline constexpr int kControlFd = 3;
// The program sends requests of a few hundred bytes; a page's text is a few tens of KB.
inline constexpr std::size_t kRequestLimit = std::size_t{64} << 10;
inline constexpr std::size_t kReplyLimit = std::size_t{16} << 20;

// Writes one message with `fd` attached when it is not -1. Returns false (errno set) when the peer is gone;
// never raises SIGPIPE.
bool sendMessage(int socket, const nlohmann::json& message, int fd = -1);

struct Received {
  enum class Outcome {
    Message,    // `body` and `fds` hold it
    Closed,     // the peer closed the socket between messages, or mid-message
    Refused,    // over `limit`, not JSON, too deeply nested, or carrying more descriptors than allowed
    Cancelled,  // `cancel` was set while waiting
    TimedOut,   // `deadline` passed while waiting
  };
  Outcome outcome = Outcome::Closed;
  nlohmann::json body;
  std::vector<UniqueFd> fds;  // close-on-exec
};

// Reads one message whole, holding at most `limit` bytes of it. Blocks when `cancel` is null and `deadline`
// is the clock's maximum, else polls the flag about every 50 ms.
Received receiveMessage(
    int socket, std::size_t limit, std::size_t maxFds, const CancelFlag* cancel = nullptr,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

struct PageRequest {
  std::uint64_t paper = 0;      // the program's id of the paper, the same for all its pages
  std::uint64_t paperSize = 0;  // bytes of its memory file
  int pageNumber = 0;
  std::vector<std::string> languages;
  PageOcrLimits limits;
};

nlohmann::json pageRequestMessage(const PageRequest& request);
// Throws BareError naming the first field that is missing or out of range.
PageRequest pageRequestFrom(const nlohmann::json& message);

// The helper's answers; `engines` is how many engines it holds loaded.
nlohmann::json pageReplyMessage(const RecognizedPage& page, std::size_t engines);
nlohmann::json failureReplyMessage(const std::string& message, std::size_t engines);
nlohmann::json cancelledReplyMessage();

struct PageReply {
  std::optional<RecognizedPage> page;  // recognised; its hash is computed here, not taken from the helper
  std::optional<std::string> failure;  // why the page failed, as the helper said it
  bool cancelled = false;
  std::size_t engines = 0;
};

// What the helper answered for page `pageNumber`. Throws BareError when the answer is of no known kind or
// any field has the wrong type or lies out of range: then the helper is not to be trusted any more.
PageReply pageReplyFrom(const nlohmann::json& message, int pageNumber);

}  // namespace quorvel::pdf::recognition
