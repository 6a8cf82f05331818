#include "db/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "db/cjk_tokenizer.h"

namespace quorvel::db {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What the function learns once per query: the inverse document frequency of each phrase and the average
// page length in tokens.
struct QueryStatistics {
  std::vector<double> idf;
  double averageLength = 0;
};

struct PhraseCount {
  sqlite3_int64 pages = 0;
  sqlite3_int64 firstRowid = 0;
  sqlite3_int64 lastRowid = 0;
};

int countPage(const Fts5ExtensionApi* api, Fts5Context* context, void* state) {
  auto* count = static_cast<PhraseCount*>(state);
  const sqlite3_int64 rowid = api->xRowid(context);
  if (count->pages == 0) count->firstRowid = rowid;
  count->lastRowid = rowid;
  return ++count->pages >= kPhraseCountLimit ? SQLITE_DONE : SQLITE_OK;
}

// The pages of the Library holding the phrase: exact below the limit, else the limit scaled by the share of
// the rowid range (from the first page counted to the row being ranked, the newest match when ranked newest
// first) that the counted pages covered.
double pagesWithPhrase(const PhraseCount& count, sqlite3_int64 rankedRowid, sqlite3_int64 rowCount) {
  if (count.pages < kPhraseCountLimit) return static_cast<double>(count.pages);
  const double counted = static_cast<double>(std::llabs(count.lastRowid - count.firstRowid)) + 1.0;
  const double whole =
      std::max(counted, static_cast<double>(std::llabs(rankedRowid - count.firstRowid)) + 1.0);
  const double estimate = static_cast<double>(count.pages) * whole / counted;
  return std::clamp(estimate, static_cast<double>(count.pages), static_cast<double>(rowCount));
}

int readStatistics(const Fts5ExtensionApi* api, Fts5Context* context, QueryStatistics& statistics) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(context, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(context, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  statistics.averageLength = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 0.0;
  const sqlite3_int64 ranked = api->xRowid(context);
  const int phrases = api->xPhraseCount(context);
  statistics.idf.assign(static_cast<std::size_t>(phrases), 0.0);
  for (int phrase = 0; phrase < phrases; ++phrase) {
    PhraseCount count;
    rc = api->xQueryPhrase(context, phrase, &count, countPage);
    if (rc != SQLITE_OK) return rc;
    const double hits = pagesWithPhrase(count, ranked, rows);
    const double idf = std::log((static_cast<double>(rows) - hits + 0.5) / (hits + 0.5));
    statistics.idf[static_cast<std::size_t>(phrase)] = idf > 0.0 ? idf : 1e-6;  // as bm25() floors it
  }
  return SQLITE_OK;
}

void deleteStatistics(void* statistics) {
  std::unique_ptr<QueryStatistics> owned(static_cast<QueryStatistics*>(statistics));
}

void rank(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result, int weightCount,
          sqlite3_value** weights) {
  auto* statistics = static_cast<QueryStatistics*>(api->xGetAuxdata(context, 0));
  if (statistics == nullptr) {
    auto fresh = std::make_unique<QueryStatistics>();
    int rc = readStatistics(api, context, *fresh);
    if (rc == SQLITE_OK) {
      statistics = fresh.get();
      rc = api->xSetAuxdata(context, fresh.release(), deleteStatistics);
    }
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
  }

  std::vector<double> frequency(statistics->idf.size(), 0.0);
  int instances = 0;
  int rc = api->xInstCount(context, &instances);
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(context, i, &phrase, &column, &offset);
    if (rc != SQLITE_OK) break;
    const double weight = column < weightCount ? sqlite3_value_double(weights[column]) : 1.0;
    frequency[static_cast<std::size_t>(phrase)] += weight;
  }
  int length = 0;
  if (rc == SQLITE_OK) rc = api->xColumnSize(context, -1, &length);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  const double lengthFactor =
      statistics->averageLength > 0 ? kB * static_cast<double>(length) / statistics->averageLength : kB;
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < frequency.size(); ++phrase) {
    score += statistics->idf[phrase] * (frequency[phrase] * (kK1 + 1.0)) /
             (frequency[phrase] + kK1 * (1.0 - kB + lengthFactor));
  }
  sqlite3_result_double(result, -score);
}

}  // namespace

int registerSearchRank(sqlite3* connection) {
  fts5_api* api = fts5ApiOf(connection);
  if (api == nullptr) return SQLITE_ERROR;
  return api->xCreateFunction(api, kSearchRankFunction, nullptr, rank, nullptr);
}

}  // namespace quorvel::db
