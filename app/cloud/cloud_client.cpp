/*
 * Runs one HTTP exchange with libcurl on the calling thread and maps its end to a JSON value or a
 * named AppError. request, which serves both cloudRequest and checkCloudHealth, configures a fresh
 * easy handle and passes it to perform, which drives it until it finishes, fails, is aborted or
 * runs out of time. Meanwhile collectBody gathers the answer into a local Answer that request
 * reads after perform has returned. AbortSignal is shared with other threads: its mutex guards the
 * flag and the wake function installed for the length of a transfer.
 */
#include "app/cloud/cloud_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace quorvel::cloud {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Concurrent first requests wait here until the one global initialisation has finished, so no easy
// handle is created before it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void appendHeader(HeaderList& list, const std::string& header) {
  // On failure libcurl returns null and leaves the old list intact, still owned by `list`. On
  // success the old nodes are part of the grown list, so they must be released first; otherwise
  // reset would free them.
  curl_slist* grown = curl_slist_append(list.get(), header.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

struct Answer {
  long status = 0;
  std::string body;
  bool tooLarge = false;
};

// Receives the decoded answer; refusing a chunk (returning less than its size) ends the transfer, so no
// more is decoded once the cap is reached.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  const std::size_t length = size * count;
  // A chunk that fills the cap exactly is still accepted. With 4,190,000 bytes held, a chunk of
  // 16,384 would make 4,206,384, past 4,194,304, and is refused whole.
  if (answer->body.size() + length > kMaxAnswerBytes) {
    answer->tooLarge = true;
    return 0;
  }
  answer->body.append(data, length);
  return length;
}

// Keeps the easy handle attached to the multi handle for one transfer and detaches it on every path.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) { curl_multi_add_handle(multi_, easy_); }
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// Registers the multi handle's wake-up with the caller's signal for the length of one transfer.
class WakerRegistration {
 public:
  WakerRegistration(AbortSignal* signal, CURLM* multi) : signal_(signal) {
    // curl_multi_wakeup may be called from another thread while this one polls, which is what
    // abort() relies on.
    if (signal_ != nullptr) signal_->setWaker([multi] { curl_multi_wakeup(multi); });
  }
  ~WakerRegistration() {
    if (signal_ != nullptr) signal_->clearWaker();
  }
  WakerRegistration(const WakerRegistration&) = delete;
  WakerRegistration& operator=(const WakerRegistration&) = delete;

 private:
  AbortSignal* signal_;
};

enum class Outcome { Answered, Aborted, TimedOut, Offline, TooLarge };

// Runs one transfer on a private multi handle so that an abort can interrupt the wait immediately.
Outcome perform(CURL* easy, AbortSignal* signal, Clock::time_point deadline) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return Outcome::Offline;
  // The order of these three objects matters. Destruction runs backwards: the easy handle is
  // detached, then the waker is cleared, and the multi handle is freed last, so abort() cannot
  // wake a freed handle. Registering before the loop's first check means an abort is seen either
  // by that check or through the wake-up.
  WakerRegistration waker(signal, multi.get());
  Attachment attachment(multi.get(), easy);
  while (true) {
    // Tested before the deadline, so an abort wins when both have happened.
    if (signal != nullptr && signal->aborted()) return Outcome::Aborted;
    if (Clock::now() >= deadline) return Outcome::TimedOut;
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return Outcome::Offline;
    if (running == 0) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Waits at most a second per round: with 2500 ms left it polls for up to 1000 ms, with 300 ms
    // left for up to 300. Socket activity or a wake-up ends the poll sooner, and a wake-up sent
    // just before the poll makes it return at once, so an abort in that gap is not lost.
    const int waitMs = static_cast<int>(std::clamp<long long>(left, 0, 1000));
    if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK) return Outcome::Offline;
  }
  int queued = 0;
  // No running transfer means finished, not successful; the result is in this message, which must
  // be read while the easy handle is still attached.
  CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
  if (message == nullptr || message->msg != CURLMSG_DONE) return Outcome::Offline;
  switch (message->data.result) {
    case CURLE_OK:
      return Outcome::Answered;
    case CURLE_FILESIZE_EXCEEDED:  // the declared length alone is past the cap
    case CURLE_WRITE_ERROR:        // collectBody refused a chunk past the cap
      return Outcome::TooLarge;
    default:
      return Outcome::Offline;
  }
}

std::string defaultFailureMessage(long status) {
  return "Quorvel Cloud request failed (" + std::to_string(status) + ").";
}

std::optional<Json> request(const CloudConfig& config, std::string_view path,
                            const CloudRequestOptions& options) {
  const Clock::time_point deadline = Clock::now() + options.deadline;
  // Comes before the abort test, so an unconfigured cloud is reported as such even when the signal
  // is already aborted.
  if (config.cloudApiUrl.empty()) throw AppError(kCloudUnavailableMessage, "CloudUnavailableError");
  AbortSignal* signal = options.signal.get();
  if (signal != nullptr && signal->aborted()) throw abortError();

  initCurlOnce();
  EasyHandle easy(curl_easy_init());
  if (!easy) throw AppError(kCloudOfflineMessage, "CloudOfflineError");
  CURL* handle = easy.get();

  const std::string url = config.cloudApiUrl + std::string(path);
  HeaderList headers;
  appendHeader(headers, "Accept: application/json");
  // An empty value removes the header that libcurl would add itself, so it does not pause for a
  // "100 Continue" before sending a larger body.
  appendHeader(headers, "Expect:");
  std::string bodyText;
  if (options.body) {
    bodyText = options.body->dump();
    appendHeader(headers, "Content-Type: application/json");
  } else {
    appendHeader(headers, "Content-Type:");  // a POST without body must not get curl's form type
  }
  if (!options.accessToken.empty()) appendHeader(headers, "Authorization: Bearer " + options.accessToken);
  if (!options.idempotencyKey.empty()) appendHeader(headers, "Idempotency-Key: " + options.idempotencyKey);

  Answer answer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Takes the smaller of the two limits: 10,000 ms under the default deadline, 4000 ms under the
  // default health check. The floor of 1 is needed because libcurl reads 0 as its own default
  // time-out.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   std::max<long>(1, static_cast<long>(std::min(kConnectTimeout, options.deadline).count())));
  // Compressed answers are welcome: libcurl decodes them chunk by chunk into collectBody, which stops at
  // the cap, and a declared length past the cap is refused before anything is read.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  const std::string method = options.method.empty() ? "GET" : options.method;
  if (options.body || method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so bodyText must outlive perform and stay
    // unchanged. For a POST without body it points to an empty text of size 0; without it libcurl
    // would ask its read callback for data.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, bodyText.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyText.size()));
  }
  // Replaces just the method word. A "PUT" with a body is still set up through the POST options
  // above, then sent under its own name.
  if (method != "GET" && method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "GET" && !options.body) curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);

  switch (perform(handle, signal, deadline)) {
    case Outcome::Answered:
      break;
    case Outcome::Aborted:
      throw abortError();
    case Outcome::TimedOut:
    case Outcome::Offline:
      throw AppError(kCloudOfflineMessage, "CloudOfflineError");
    case Outcome::TooLarge:
      // An abort takes precedence here too. The status can be read although the transfer failed,
      // because the headers came before the refused body.
      if (signal != nullptr && signal->aborted()) throw abortError();
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
      throw AppError(kAnswerTooLargeMessage, "CloudRequestError", static_cast<int>(answer.status));
  }
  // An answer that arrived while the caller was aborting still counts as abandoned.
  if (signal != nullptr && signal->aborted()) throw abortError();
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);

  if (answer.status < 200 || answer.status > 299) {
    std::string message = defaultFailureMessage(answer.status);
    // Parses without exceptions: an error page that is not JSON gives a discarded value, which is
    // no object, so the default message stays.
    const Json decoded = Json::parse(answer.body, nullptr, false);
    if (decoded.is_object()) {
      const auto error = decoded.find("error");
      if (error != decoded.end() && error->is_string() && !error->get<std::string>().empty()) {
        message = error->get<std::string>();
      }
    }
    throw AppError(message, "CloudRequestError", static_cast<int>(answer.status));
  }
  // Must precede the parse, since a 204 has no body. An empty body under another success status
  // does reach the parser and ends as "SyntaxError".
  if (answer.status == 204) return std::nullopt;
  try {
    return Json::parse(answer.body);
  } catch (const Json::parse_error& error) {
    throw AppError(error.what(), "SyntaxError");
  }
}

}  // namespace

void AbortSignal::abort() {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  // Called with the mutex held, so clearWaker cannot return while a wake is in progress and the
  // transfer can then free its multi handle. The wake function must not call back into this
  // signal, as the mutex is not recursive.
  if (wake_) wake_();
}

bool AbortSignal::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void AbortSignal::setWaker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // There is a single slot: a second transfer using the same signal at the same time would replace
  // the first one's waker.
  wake_ = std::move(wake);
}

void AbortSignal::clearWaker() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

AppError abortError() {
  return AppError(kAbortMessage, "AbortError");
}

bool isAbortError(const AppError& error) {
  return error.name() == "AbortError";
}

std::optional<Json> cloudRequest(const CloudConfig& config, std::string_view path,
                                 const CloudRequestOptions& options) {
  return request(config, path, options);
}

bool checkCloudHealth(const CloudConfig& config, std::chrono::milliseconds timeout,
                      std::shared_ptr<AbortSignal> signal) {
  try {
    CloudRequestOptions options;
    options.deadline = timeout;
    options.signal = std::move(signal);
    const auto answer = request(config, "/desktop/health", options);
    if (!answer || !answer->is_object()) return false;
    const auto status = answer->find("status");
    return status != answer->end() && status->is_string() && status->get<std::string>() == "ok";
  } catch (...) {
    // Configuration errors, time-outs, aborts and undecodable answers all end here as "not
    // healthy", so the caller cannot tell them apart.
    return false;
  }
}

}  // namespace quorvel::cloud
