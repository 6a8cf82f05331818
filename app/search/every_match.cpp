// Ranking every match: the exact bm25() order over the whole index, split into parts on a large Library.
#include "app/search/every_match.h"

#include <algorithm>
#include <limits>
#include <map>

#include "app/base/row_values.h"
#include "app/search/cheap_opening.h"
#include "app/search/statements.h"
#include "app/search/word_list_store.h"
#include "app/search/word_lists.h"
#include "common/errors.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;
using namespace search_sql;

constexpr auto kSearchSql = joinStatement(kRankedBestOpening, kExactRank, kRankedBestClosing, kHitsFromBest);

constexpr auto kRankedPagesSql =
    joinStatement(kRankedBestOpening, kExactRank, kRankedBestClosing, kRankedPagesTail);
constexpr auto kWeightRankedPagesSql =
    joinStatement(kRankedBestOpening, kWeightRank, kRankedBestClosing, kRankedPagesTail);

std::vector<ListedPage> pagesOf(const db::Json& rows) {
  std::vector<ListedPage> pages;
  for (const auto& row : rows) pages.push_back({rows::integer(row, "page_row"), rows::real(row, "score")});
  return pages;
}

// The same ranking over one range of rowids ($4 to $5), for a Library ranked in parts at the same time:
// the page counts ($6) are the whole index's, so every part scores as the whole would.
constexpr char kCountedRank[] = "quorvel_bm25_counted";
constexpr char kPartClosing[] = R"sql((paper_text_fts, $2, $6, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3 AND rowid BETWEEN $4 AND $5
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
constexpr char kWeightPartClosing[] = R"sql((paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score
  FROM paper_text_fts
  WHERE paper_text_fts MATCH $1 AND score < $3 AND rowid BETWEEN $4 AND $5
  ORDER BY score, page_row DESC
  LIMIT $2
))sql";
constexpr auto kRankedPartSql =
    joinStatement(kRankedBestOpening, kCountedRank, kPartClosing, kRankedPagesTail);
constexpr auto kWeightRankedPartSql =
    joinStatement(kRankedBestOpening, kWeightRank, kWeightPartClosing, kRankedPagesTail);

constexpr const char* kPhrasePagesSql =
    "SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1";

}  // namespace

// The page count of each of the query's pieces (the groups' pieces in order). A listed phrase's count comes
// from its list; the others are counted, at the same time where the executor can.
std::vector<std::int64_t> pieceCountsOf(db::Executor& db, const MatchQuery& query,
                                        std::chrono::milliseconds budget) {
  std::vector<std::string> phrases;
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) phrases.push_back(piece.phrase);
  }
  std::map<std::string, std::int64_t> counts;
  std::vector<std::vector<json>> uncounted;
  for (const std::string& phrase : phrases) {
    if (counts.count(phrase) != 0) continue;
    std::optional<std::int64_t> listed;
    try {
      listed = listedPageCount(db, phrase);
    } catch (const BareError&) {
      // a database without lists: counted below
    }
    if (listed) {
      counts[phrase] = *listed;
    } else {
      counts[phrase] = -1;
      uncounted.push_back({phrase});
    }
  }
  const std::vector<json> answers = db.selectEachWithin(kPhrasePagesSql, uncounted, budget);
  for (std::size_t i = 0; i < uncounted.size(); ++i)
    counts[uncounted[i][0].get<std::string>()] = rows::integer(answers[i][0], "pages");
  std::vector<std::int64_t> pieces;
  for (const std::string& phrase : phrases) pieces.push_back(counts[phrase]);
  return pieces;
}

// The rank function's counts argument for an expression whose phrases belong to `pieceOfPhrase`'s pieces:
// the first phrase of a piece stands for it, with its count, and the piece's other phrases (the tokens of a
// prefix written as its tokens) count as that one. An excluded phrase (-1) is on no matching page, so its
// count weighs nothing.
std::string countsArgument(const std::vector<std::int64_t>& pieceCounts,
                           const std::vector<int>& pieceOfPhrase) {
  std::map<int, std::size_t> leadOf;
  std::string text;
  for (std::size_t phrase = 0; phrase < pieceOfPhrase.size(); ++phrase) {
    const int piece = pieceOfPhrase[phrase];
    if (piece < 0 || static_cast<std::size_t>(piece) >= pieceCounts.size()) {
      text += "0 ";
    } else if (const auto lead = leadOf.find(piece); lead != leadOf.end()) {
      text += '=' + std::to_string(lead->second) + ' ';
    } else {
      leadOf.emplace(piece, phrase);
      text += std::to_string(pieceCounts[static_cast<std::size_t>(piece)]) + ' ';
    }
  }
  return text;
}

// The pieces of the query as typed: one phrase each, the groups' then the exclusions'.
std::vector<int> typedPieces(const MatchQuery& query) {
  std::vector<int> pieces;
  for (const auto& group : query.groups) {
    for (std::size_t i = 0; i < group.size(); ++i) pieces.push_back(static_cast<int>(pieces.size()));
  }
  pieces.resize(pieces.size() + query.excluded.size(), -1);
  return pieces;
}

namespace {

// The best `limit` pages of every match, ranked in parts of the rowids at the same time when the Library is
// large and the executor reads on several connections; nullopt when it is ranked in one read.

std::optional<std::vector<ListedPage>> rankInParts(db::Executor& db, const MatchQuery& query,
                                                   const std::string& expression, std::int64_t limit,
                                                   bool byWeight, const RankLimits& limits) {
  const std::chrono::milliseconds budget = limits.budget;
  const std::int64_t pages = newestPageRow(db);
  const auto parts = std::min<std::int64_t>(static_cast<std::int64_t>(db.parallelReads()),
                                            pages / std::max<std::int64_t>(limits.pagesPerPart, 1));
  if (parts < 2) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  // Every part opening a long prefix would merge all its tokens' page lists, over the whole index, for a
  // share of its rowids: for the pages the lists know, the parts rank the prefix as its listed tokens.
  std::optional<CheapOpening> opening;
  std::string counts;
  std::string openedCounts;
  if (!byWeight) {
    const std::vector<std::int64_t> pieceCounts = pieceCountsOf(db, query, budget);
    counts = countsArgument(pieceCounts, typedPieces(query));
    try {
      opening = openListedPrefixes(db, query);
    } catch (const BareError&) {
      // a database without lists: every part opens the query as typed
    }
    if (opening) openedCounts = countsArgument(pieceCounts, opening->pieceOfPhrase);
  }
  const auto left = budget - std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started);
  const std::int64_t span = pages / parts + 1;
  std::vector<std::vector<json>> valueSets;
  auto add = [&](std::int64_t first, std::int64_t last) {
    const bool opened = opening && last <= opening->watermark;
    std::vector<json> values{opened ? opening->expression : expression, limit, db::kUnrankedScore, first,
                             last};
    if (!byWeight) values.emplace_back(opened ? openedCounts : counts);
    valueSets.push_back(std::move(values));
  };
  for (std::int64_t part = 0; part < parts; ++part) {
    const std::int64_t first = part == 0 ? std::numeric_limits<std::int64_t>::min() : part * span + 1;
    const std::int64_t last =
        part + 1 == parts ? std::numeric_limits<std::int64_t>::max() : (part + 1) * span;
    if (opening && first <= opening->watermark && opening->watermark < last) {
      add(first, opening->watermark);  // the part the lists' watermark cuts: ranked in two
      add(opening->watermark + 1, last);
    } else {
      add(first, last);
    }
  }
  std::vector<ListedPage> best;
  const auto answers = db.selectEachWithin(byWeight ? kWeightRankedPartSql.data() : kRankedPartSql.data(),
                                           valueSets, std::max(left, std::chrono::milliseconds(1)));
  for (const json& answer : answers) {
    for (const ListedPage& page : pagesOf(answer)) best.push_back(page);
  }
  // Lower scores first, ties newest first: the order each part's statement gives.
  std::sort(best.begin(), best.end(), [](const ListedPage& a, const ListedPage& b) {
    return a.score != b.score ? a.score < b.score : a.pageRow > b.pageRow;
  });
  if (best.size() > static_cast<std::size_t>(limit)) best.resize(static_cast<std::size_t>(limit));
  return best;
}

// The best `limit` pages of every match, in one read or in parts.
std::vector<ListedPage> rankedPages(db::Executor& db, const MatchQuery& query, const std::string& expression,
                                    std::int64_t limit, bool byWeight, const RankLimits& limits) {
  if (auto parts = rankInParts(db, query, expression, limit, byWeight, limits)) return std::move(*parts);
  return pagesOf(db.selectWithin(byWeight ? kWeightRankedPagesSql.data() : kRankedPagesSql.data(),
                                 {expression, limit, db::kUnrankedScore}, limits.budget));
}

}  // namespace

const char* const kFullTextSearchSql = kSearchSql.data();

// The best pages from ranking every match. A lone phrase is ranked by its weight, one more page than asked
// for: two weights that differ only in their last bits might tie once multiplied by the idf, and bm25()
// would then put the newer page first, so then the phrase's pages are counted after all.
std::vector<ListedPage> rankEveryMatch(db::Executor& db, const MatchQuery& query,
                                       const std::string& expression, std::int64_t limit,
                                       const RankLimits& limits) {
  if (ranksByPhraseWeight(query)) {
    std::vector<ListedPage> pages = rankedPages(db, query, expression, limit + 1, true, limits);
    bool nearTie = false;
    for (std::size_t i = 1; i < pages.size(); ++i) {
      const double better = -pages[i - 1].score;
      const double worse = -pages[i].score;
      nearTie = nearTie || (better != worse && better - worse <= 1e-12 * better);
    }
    if (!nearTie) {
      if (pages.size() > static_cast<std::size_t>(limit)) pages.pop_back();
      return pages;
    }
  }
  return rankedPages(db, query, expression, limit, false, limits);
}

}  // namespace quorvel::library
