// The single path to Quorvel Cloud. cloudRequest builds the headers, sends the JSON body and turns every
// failure into one of three application errors (CloudUnavailableError, CloudOfflineError, CloudRequestError
// with the HTTP status) or, when the caller aborts, into AbortError. Every call has a connect time-out and
// an overall deadline, so a server that accepts and never answers cannot hold a thread; answers are read up
// to kMaxAnswerBytes after decoding (a compressed answer cannot grow past it). Keeps no state and verifies
// TLS certificates. Tokens travel only in the Authorization header; no message, error or log line ever
// carries one.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/cloud_config.h"
#include "common/errors.h"

namespace quorvel::cloud {

using Json = nlohmann::json;

inline constexpr const char* kCloudUnavailableMessage =
    "Quorvel Cloud is not configured. Local Library features remain available.";
inline constexpr const char* kCloudOfflineMessage =
    "Unable to reach Quorvel Cloud. Your local Library remains available. Check your connection or VPN, "
    "then retry.";
inline constexpr const char* kAbortMessage = "The operation was aborted.";
inline constexpr const char* kAnswerTooLargeMessage =
    "Quorvel Cloud sent an answer larger than 4 MiB. Your local Library remains available.";

// The largest answer read, counted after decoding; past it the transfer stops.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// What a call may take in all unless it asks for something else; an AI analysis asks for more.
inline constexpr std::chrono::milliseconds kDefaultDeadline{30'000};

// Lets a caller abandon a request from another thread. abort() ends a transfer in flight at once (it wakes
// the transfer's wait) and makes a request that has not started yet fail before touching the network.
class AbortSignal {
 public:
  void abort();
  bool aborted() const;

  // Used by the transfer: `wake` is called (under the signal's lock) by abort() while it is set.
  void setWaker(std::function<void()> wake);
  void clearWaker();

 private:
  mutable std::mutex mutex_;
  bool aborted_ = false;
  std::function<void()> wake_;
};

// The error a request fails with when its signal was aborted: name "AbortError".
AppError abortError();
bool isAbortError(const AppError& error);

struct CloudRequestOptions {
  std::string method = "GET";
  std::optional<Json> body;    // sent as JSON text with Content-Type; none means no body at all
  std::string accessToken;     // when non-empty: "Authorization: Bearer <token>"
  std::string idempotencyKey;  // when non-empty: "Idempotency-Key: <key>"
  std::shared_ptr<AbortSignal> signal;
  // From the start of the call to the whole answer; past it the call fails with CloudOfflineError.
  std::chrono::milliseconds deadline = kDefaultDeadline;
};

// Sends `method` to cloudApiUrl + path. Returns the decoded JSON answer, or nothing for 204. Fails with
// CloudUnavailableError (not configured, network untouched), CloudOfflineError (no HTTP answer),
// CloudRequestError (status outside 200..299; the answer's non-empty `error` text or
// "Quorvel Cloud request failed (<status>)."; kAnswerTooLargeMessage with the status for an answer past
// kMaxAnswerBytes), AbortError, or AppError named "SyntaxError" when a success answer is not JSON. Blocks the
// calling thread until one of these happens, at most until options.deadline.
std::optional<Json> cloudRequest(const CloudConfig& config, std::string_view path,
                                 const CloudRequestOptions& options = {});

// True exactly when GET /desktop/health answers with `status` "ok" within `timeout`; never fails. An abort
// of `signal` gives false at once.
bool checkCloudHealth(const CloudConfig& config,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(4000),
                      std::shared_ptr<AbortSignal> signal = {});

}  // namespace quorvel::cloud
