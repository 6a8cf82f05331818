// Framing and fields of the recognition messages. A frame's length is checked before anything is allocated
// for it, descriptors arrive close-on-exec and are closed with a refused message, and JSON nested deeper than
// any message is refused while it is parsed.
#include "pdf/recognition/wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>

#include "common/errors.h"
#include "pdf/extraction.h"
#include "pdf/ocr_engine.h"
#include "pdf/sha256.h"

namespace quorvel::pdf::recognition {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using Outcome = Received::Outcome;

constexpr int kMaxDepth = 8;                // the deepest message is three levels
constexpr std::size_t kFdsPerRead = 4;      // room for descriptors in one read; more is refused anyway
constexpr int kPollSliceMs = 50;            // how often a waiting read looks at its cancel flag
constexpr std::size_t kMessageText = 4096;  // a failure's message
constexpr std::size_t kScriptName = 64;
constexpr double kConfidenceBound = 1e6;

// Nullopt once `socket` has something to read (or was hung up: the read tells which).
std::optional<Outcome> waitReadable(int socket, const CancelFlag* cancel, Clock::time_point deadline) {
  // With no flag and no deadline there is nothing to look at between polls, so poll may sleep
  // without a timeout. With either one, the wait is cut into slices and both are looked at again
  // before each slice.
  const bool blocking = cancel == nullptr && deadline == Clock::time_point::max();
  for (;;) {
    if (isCancelled(cancel)) return Outcome::Cancelled;
    int timeout = -1;
    if (!blocking) {
      timeout = kPollSliceMs;
      if (deadline != Clock::time_point::max()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The remainder is cut to whole milliseconds, so a deadline less than 1 ms away already
        // counts as passed. With 20 ms left the slice is 20; with 5000 left it stays at 50.
        if (left <= 0) return Outcome::TimedOut;
        timeout = static_cast<int>(std::min<long long>(timeout, left));
      }
    }
    pollfd watched{socket, POLLIN, 0};
    const int ready = poll(&watched, 1, timeout);
    // A signal just starts another round, which looks at the flag and the deadline again; other
    // poll errors are reported as a closed connection.
    if (ready < 0 && errno != EINTR) return Outcome::Closed;
    if (ready > 0) return std::nullopt;
  }
}

// Gives nullopt for text that is not JSON, empty text included, and for text nested too deep. The
// flag is needed beside the callback's result: returning false merely drops the value at hand and
// parsing goes on, so what is left could still look like a complete message.
std::optional<json> parseBounded(const std::string& text) {
  bool tooDeep = false;
  const json::parser_callback_t check = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) tooDeep = true;
    return !tooDeep;
  };
  // The last argument turns exceptions off; a syntax error comes back as a discarded value
  // instead.
  json parsed = json::parse(text, check, false);
  if (tooDeep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

[[noreturn]] void badField(const char* key) {
  throw BareError(std::string("The recognition message has no valid '") + key + "'.");
}

// The reference points into `object` and lives no longer than it does. A missing key throws, so
// callers never see an absent field.
const json& fieldAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) badField(key);
  return *found;
}

// Accepts a JSON integer from `least` to `most`, both included; 1.0 is a floating-point number and
// is refused. `most` must not be negative, because it is converted to unsigned for the comparison
// below.
std::int64_t integerAt(const json& object, const char* key, std::int64_t least, std::int64_t most) {
  const json& value = fieldAt(object, key);
  if (!value.is_number_integer()) badField(key);
  // The parser stores non-negative integers as unsigned. They are compared before the conversion
  // to signed: 18446744073709551615 would otherwise turn into -1 and slip under `most`. With
  // `least` at zero or below, no unsigned value can be too small.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(most) ||
        (least > 0 && number < static_cast<std::uint64_t>(least)))
      badField(key);
    return static_cast<std::int64_t>(number);
  }
  // Parsed negative numbers come here, so a -5 meets a `least` of 0 and is refused.
  const auto number = value.get<std::int64_t>();
  if (number < least || number > most) badField(key);
  return number;
}

// Integers pass too, since a whole confidence may be written without a fraction. A NaN or infinity
// is dumped as null by the sender and so fails the type check.
double numberAt(const json& object, const char* key, double bound) {
  const json& value = fieldAt(object, key);
  if (!value.is_number()) badField(key);
  const auto number = value.get<double>();
  if (!std::isfinite(number) || std::fabs(number) > bound) badField(key);
  return number;
}

bool booleanAt(const json& object, const char* key) {
  const json& value = fieldAt(object, key);
  if (!value.is_boolean()) badField(key);
  return value.get<bool>();
}

std::string textAt(const json& object, const char* key, std::size_t maxBytes) {
  const json& value = fieldAt(object, key);
  // The length is counted in bytes, not characters, and is checked through a reference so that an
  // overlong text is refused before it is copied.
  if (!value.is_string() || value.get_ref<const std::string&>().size() > maxBytes) badField(key);
  return value.get<std::string>();
}

// One to three distinct known model names.
std::vector<std::string> languagesAt(const json& object, const char* key) {
  const json& value = fieldAt(object, key);
  // Distinct known codes cannot outnumber the table, so a longer array is refused before the loop,
  // which searches the codes already taken for each new one.
  if (!value.is_array() || value.empty() || value.size() > std::size(kOcrLanguageCodes)) badField(key);
  std::vector<std::string> languages;
  for (const json& code : value) {
    // The type check has to come first, as get<std::string>() throws the JSON library's own error
    // on anything but a string. A code given twice fails at its second place; the order of the
    // rest is kept.
    if (!code.is_string() || !isOcrLanguageCode(code.get<std::string>()) ||
        std::find(languages.begin(), languages.end(), code.get<std::string>()) != languages.end())
      badField(key);
    languages.push_back(code.get<std::string>());
  }
  return languages;
}

// Both message readers call this first, so a body such as a bare number or an array fails here
// with a clear message before its fields are looked up.
std::string typeOf(const json& message) {
  if (!message.is_object()) throw BareError("The recognition message is not an object.");
  return textAt(message, "type", 32);
}

// 2^40, the upper bound for the byte limits and also for the pixel count of a request.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 40;
constexpr std::int64_t kMaxMs = std::int64_t{24} * 3600 * 1000;

}  // namespace

// Writes one frame: four length bytes, lowest first, then the JSON. A negative `fd` attaches
// nothing; otherwise the receiver gets its own duplicate and the caller still owns `fd`. On false,
// errno tells why, and part of the frame may already be on the stream, so no further frame can
// follow it there.
bool sendMessage(int socket, const json& message, int fd) {
  // Page text or an error message may hold invalid UTF-8; the replace handler substitutes those
  // bytes where the default would throw.
  const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
  if (body.size() > UINT32_MAX) {
    errno = EMSGSIZE;
    return false;
  }
  std::string frame(4, '\0');
  // A body of 300 bytes (0x012C) gets the header 2C 01 00 00.
  for (std::size_t i = 0; i < 4; ++i) frame[i] = static_cast<char>((body.size() >> (8 * i)) & 0xFF);
  frame += body;
  std::size_t sent = 0;
  bool attach = fd >= 0;
  // sendmsg may take only part of the frame, so the loop goes on from `sent`.
  while (sent < frame.size()) {
    iovec part{frame.data() + sent, frame.size() - sent};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    if (attach) {
      header.msg_control = control.data();
      header.msg_controllen = control.size();
      cmsghdr* item = CMSG_FIRSTHDR(&header);
      item->cmsg_level = SOL_SOCKET;
      item->cmsg_type = SCM_RIGHTS;
      item->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(item), &fd, sizeof fd);
    }
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that would by
    // default end the process.
    const ssize_t done = sendmsg(socket, &header, MSG_NOSIGNAL);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(done);
    // The descriptor travels with the first bytes accepted. Attached again to a later part, it
    // would arrive twice and exceed a receiver's limit of one. An interrupted call sent nothing,
    // so `continue` above leaves it attached.
    attach = false;
  }
  return true;
}

// Reads exactly one frame, header first and then body, and never asks for more than the frame
// still lacks, so the next frame stays in the socket. Failures are told by the outcome, and `body`
// is filled only for Message.
Received receiveMessage(int socket, std::size_t limit, std::size_t maxFds, const CancelFlag* cancel,
                        Clock::time_point deadline) {
  Received got;
  // Moves `got` out, so it may be called only to return. Clearing the descriptors first keeps them
  // from reaching the caller with a failed read.
  const auto end = [&got](Outcome outcome) {
    got.fds.clear();
    got.outcome = outcome;
    return std::move(got);
  };
  std::array<unsigned char, 4> head{};
  std::string body;
  std::size_t have = 0;  // bytes of the frame read so far, its header included
  std::size_t want = head.size();
  // `want` is 4 until the header is whole, then grows by the body's size: 304 for a body of 300. A
  // size of zero ends the loop at once, and the empty text is then refused by the parser.
  while (have < want) {
    if (const std::optional<Outcome> stopped = waitReadable(socket, cancel, deadline)) return end(*stopped);
    iovec part = have < head.size() ? iovec{head.data() + have, head.size() - have}
                                    : iovec{body.data() + (have - head.size()), want - have};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(kFdsPerRead * sizeof(int))> control{};
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    // Readiness is no promise that the read will find data. A blocking read could then sleep past
    // the cancel flag and the deadline; with MSG_DONTWAIT it gives EAGAIN and goes back to
    // waitReadable.
    const ssize_t done = recvmsg(socket, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (done < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return end(Outcome::Closed);
    }
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
        // Each descriptor gets an owner before any check, so those that came in excess are closed
        // as well.
        got.fds.emplace_back(fd);
      }
    }
    // MSG_CTRUNC means the control data did not fit and something was dropped. The count runs over
    // all reads of the frame, not just this one.
    if ((header.msg_flags & MSG_CTRUNC) != 0 || got.fds.size() > maxFds) return end(Outcome::Refused);
    // The space offered is never empty, so zero bytes mean the peer has closed, even if that is in
    // the middle of a frame.
    if (done == 0) return end(Outcome::Closed);
    have += static_cast<std::size_t>(done);
    if (have == head.size() && want == head.size()) {
      // The bytes are widened before shifting: as an int, a top byte of 128 or more would not fit
      // after the shift by 24.
      const std::size_t size = static_cast<std::size_t>(head[0]) | static_cast<std::size_t>(head[1]) << 8 |
                               static_cast<std::size_t>(head[2]) << 16 |
                               static_cast<std::size_t>(head[3]) << 24;
      if (size > limit) return end(Outcome::Refused);
      body.resize(size);
      want += size;
    }
  }
  std::optional<json> parsed = parseBounded(body);
  if (!parsed) return end(Outcome::Refused);
  got.body = std::move(*parsed);
  got.outcome = Outcome::Message;
  return got;
}

// The keys and units here must match pageRequestFrom, which demands each of them; the times go as
// whole milliseconds.
json pageRequestMessage(const PageRequest& request) {
  const PageOcrLimits& limits = request.limits;
  return json{{"type", "page"},
              {"paper", request.paper},
              {"paperSize", request.paperSize},
              {"page", request.pageNumber},
              {"languages", request.languages},
              {"limits",
               {{"dpi", limits.size.dpi},
                {"maxPixels", limits.size.maxPixels},
                {"maxSide", limits.size.maxSide},
                {"atScanResolution", limits.size.atScanResolution},
                {"minScanDpi", limits.size.minScanDpi},
                {"maxScanDpi", limits.size.maxScanDpi},
                {"openMs", limits.openTime.count()},
                {"renderMs", limits.renderTime.count()},
                {"recognizeMs", limits.recognizeTime.count()},
                {"memoryLimit", limits.memoryLimit},
                {"contentLimit", limits.contentLimit}}}};
}

// Throws at the first field that is missing or out of range. serveConnection answers that with a
// failure reply and keeps the connection open.
PageRequest pageRequestFrom(const json& message) {
  if (typeOf(message) != "page") throw BareError("The recognition message is not a page request.");
  PageRequest request;
  request.paper = static_cast<std::uint64_t>(integerAt(message, "paper", 1, INT64_MAX));
  // Zero is accepted: MappedPaper then maps nothing and its bytes are empty.
  request.paperSize = static_cast<std::uint64_t>(integerAt(message, "paperSize", 0, kOcrFileLimit));
  // The upper bound keeps the conversion to int exact.
  request.pageNumber = static_cast<int>(integerAt(message, "page", 1, INT32_MAX));
  request.languages = languagesAt(message, "languages");
  const json& limits = fieldAt(message, "limits");
  if (!limits.is_object()) badField("limits");
  RenderSize& size = request.limits.size;
  size.dpi = static_cast<int>(integerAt(limits, "dpi", 1, 4800));
  size.maxPixels = static_cast<std::size_t>(integerAt(limits, "maxPixels", 1, kMaxBytes));
  size.maxSide = static_cast<int>(integerAt(limits, "maxSide", 1, 1'000'000));
  size.atScanResolution = booleanAt(limits, "atScanResolution");
  size.minScanDpi = static_cast<int>(integerAt(limits, "minScanDpi", 1, 4800));
  size.maxScanDpi = static_cast<int>(integerAt(limits, "maxScanDpi", 1, 4800));
  request.limits.openTime = std::chrono::milliseconds(integerAt(limits, "openMs", 0, kMaxMs));
  request.limits.renderTime = std::chrono::milliseconds(integerAt(limits, "renderMs", 0, kMaxMs));
  request.limits.recognizeTime = std::chrono::milliseconds(integerAt(limits, "recognizeMs", 0, kMaxMs));
  request.limits.memoryLimit = static_cast<std::size_t>(integerAt(limits, "memoryLimit", 1, kMaxBytes));
  request.limits.contentLimit = static_cast<std::size_t>(integerAt(limits, "contentLimit", 1, kMaxBytes));
  return request;
}

// The text's hash is not sent; pageReplyFrom computes it anew from the text it receives.
json pageReplyMessage(const RecognizedPage& page, std::size_t engines) {
  const PageReading& reading = page.reading;
  return json{{"type", "page"},
              {"page", page.page.pageNumber},
              {"text", page.page.textContent},
              {"reading",
               {{"turnedBy", reading.turnedBy},
                {"script", reading.script},
                {"languages", reading.languages},
                {"orientationConfidence", static_cast<double>(reading.orientationConfidence)},
                {"scriptConfidence", static_cast<double>(reading.scriptConfidence)},
                {"dpi", reading.dpi},
                {"detectionLooks", reading.detectionLooks},
                {"variantSampled", reading.variantSampled},
                {"sampleKept", reading.sampleKept}}},
              {"engines", engines}};
}

json failureReplyMessage(const std::string& message, std::size_t engines) {
  return json{{"type", "failed"}, {"message", message.substr(0, kMessageText)}, {"engines", engines}};
}

json cancelledReplyMessage() {
  return json{{"type", "cancelled"}};
}

// Fills one of three results: `cancelled`, `failure` or `page`. A reply that breaks a rule throws
// instead, so a half-checked page is never returned.
PageReply pageReplyFrom(const json& message, int pageNumber) {
  const std::string type = typeOf(message);
  PageReply reply;
  if (type == "cancelled") {
    reply.cancelled = true;
    return reply;
  }
  // Failed and page replies both carry this count, whereas a cancelled one has none, so it must be
  // read after that return.
  reply.engines = static_cast<std::size_t>(integerAt(message, "engines", 0, 10'000));
  if (type == "failed") {
    reply.failure = textAt(message, "message", kMessageText);
    if (reply.failure->empty()) badField("message");
    return reply;
  }
  if (type != "page") throw BareError("The recognition message is of an unknown kind.");
  // The reply has to name the page that was asked for, or another page's text would be taken for
  // it.
  if (integerAt(message, "page", 1, INT32_MAX) != pageNumber) badField("page");
  RecognizedPage page;
  page.page.pageNumber = pageNumber;
  page.page.textContent = trimUnicodeWhiteSpace(textAt(message, "text", kReplyLimit));
  // Hashed after trimming, so that the hash belongs to the text as stored.
  page.page.textHash = sha256Hex(page.page.textContent);
  const json& fields = fieldAt(message, "reading");
  if (!fields.is_object()) badField("reading");
  PageReading& reading = page.reading;
  reading.turnedBy = static_cast<int>(integerAt(fields, "turnedBy", 0, 270));
  // The range alone would let 45 through; with this check 0, 90, 180 and 270 remain.
  if (reading.turnedBy % 90 != 0) badField("turnedBy");
  reading.script = textAt(fields, "script", kScriptName);
  reading.languages = languagesAt(fields, "languages");
  reading.orientationConfidence =
      static_cast<float>(numberAt(fields, "orientationConfidence", kConfidenceBound));
  reading.scriptConfidence = static_cast<float>(numberAt(fields, "scriptConfidence", kConfidenceBound));
  reading.dpi = static_cast<int>(integerAt(fields, "dpi", 0, 4800));
  reading.detectionLooks = static_cast<int>(integerAt(fields, "detectionLooks", 0, 2));
  reading.variantSampled = booleanAt(fields, "variantSampled");
  reading.sampleKept = booleanAt(fields, "sampleKept");
  reply.page = std::move(page);
  return reply;
}

}  // namespace quorvel::pdf::recognition
