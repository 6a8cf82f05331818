// AI analysis of a page range: reads the stored text of at most 24 pages, sends it within fixed limits to
// Quorvel Cloud with an idempotency key that a retry of the same request reuses, and merges the answer into
// the paper's Research Card in one immediate transaction, so an answer that breaks any rule changes nothing.
// The network call happens before the transaction; the write lock is never held while waiting for the cloud.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cloud/cloud_client.h"
#include "common/secret_store.h"
#include "db/database.h"

namespace quorvel::research {

using Json = db::Json;

inline constexpr std::int64_t kMaxAnalysisPages = 24;
inline constexpr std::size_t kMaxPageUnits = 12'000;      // UTF-16 code units kept of each page
inline constexpr std::size_t kMaxRequestUnits = 120'000;  // UTF-16 code units of all cut pages together
// How long one analysis call may take in all, answer included.
inline constexpr std::chrono::milliseconds kAnalysisDeadline{180'000};

struct AnalysisPage {
  std::int64_t pageNumber = 0;
  std::string text;
  std::optional<std::string> textHash;
};

Json toJson(const AnalysisPage& page);

// The paper's stored pages from first to last (both included) whose text keeps characters after SQLite's
// trim of spaces, in page order. The bounds arrive as the caller sent them: they must be whole numbers with
// 1 <= first <= last ("Choose a valid page range for AI analysis.") spanning at most 24 pages ("Analyze at
// most 24 pages at a time."), both checked before anything is read.
std::vector<AnalysisPage> readAnalysisPages(db::Executor& db, const std::string& paperId,
                                            const Json& firstPage, const Json& lastPage);

// The JSON body sent to the cloud: {title, outputLanguage, inputLanguage, pages: [{pageNumber, text}]}.
// inputLanguage says how to read the pages and instructions ("auto", a language, or "original"). Pages are
// sent as given; cutting them is the caller's job (analyzePageRange does it).
Json cardAnalysisRequestBody(const std::string& title, const std::string& outputLanguage,
                             const std::vector<AnalysisPage>& pages,
                             const std::string& inputLanguage = "auto");

// POST /desktop/research-card/analyze with the stored access token and the idempotency key. Without a
// stored token fails with "Connect your Quorvel account before requesting AI analysis." before any network
// access; otherwise with the cloud client's errors (including AbortError).
Json requestCardAnalysis(const cloud::CloudConfig& config, SecretStore& secrets, const Json& requestBody,
                         const std::string& idempotencyKey, std::shared_ptr<cloud::AbortSignal> signal);

// Merges an answer into the paper's current card (created when needed) in one immediate transaction.
// Field lines ("• ", "〔AI inference〕 " for inferred claims, no repeated line) come after the text the
// researcher has in the field, and replace only the lines the last merge wrote that still read as written
// (field_lines.h). The still unverified AI evidence of the fields written is deleted; each evidence element
// becomes one row whose quote is anchored where it stands in the stored page text, or, when the paper does
// not hold it, kept without page or offsets. The card is marked 'ready' with the model and
// 'selected_pages', the paper's last_analyzed_at is set, and the state before is kept for one undo
// (card_merges.h). A malformed answer fails with BareError before the transaction; one that breaks a
// database rule rolls the whole merge back.
void mergeCardAnalysis(db::Database& database, const std::string& paperId, const Json& response);

// The request signature and idempotency key remembered per Research Card view session: the same signature
// as the last attempt reuses its key, any other gets a new one; a successful merge forgets both.
class AnalysisSessions {
 public:
  std::string keyFor(const std::string& sessionId, const std::string& signature);
  void forget(const std::string& sessionId);
  // What the session currently remembers (for tests and diagnostics).
  std::optional<std::string> rememberedKey(const std::string& sessionId);

 private:
  struct Remembered {
    std::string signature;
    std::string key;
  };
  std::mutex mutex_;
  std::map<std::string, Remembered> sessions_;
};

struct AnalysisRun {
  std::string sessionId;
  std::string paperId;
  std::string title;
  Json firstPage;
  Json lastPage;
  std::string outputLanguage;
  std::shared_ptr<cloud::AbortSignal> signal;
  std::string inputLanguage = "auto";
};

struct AnalysisOutcome {
  std::size_t itemCount = 0;
  Json discardedExplicitItems = 0;
};

Json toJson(const AnalysisOutcome& outcome);

// The whole run: read and cut the pages, check the limits, pick the idempotency key, send, and merge unless
// the run was cancelled meanwhile (then AbortError, nothing merged). A failed or cancelled run keeps the
// remembered key for a retry.
AnalysisOutcome analyzePageRange(db::Database& database, SecretStore& secrets,
                                 const cloud::CloudConfig& config, AnalysisSessions& sessions,
                                 const AnalysisRun& run);

}  // namespace quorvel::research
