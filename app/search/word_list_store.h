// How the word lists are read back: the index's totals, a phrase's list while it is fresh, its bounds per
// block of 64 pages, and the pages written since. Shared by the lists' one-word ranking, the blocks
// strategy and the cheap opening of a query; built by word_lists.cpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/search/query.h"
#include "db/database.h"

namespace quorvel::library {

// Pages are grouped in blocks of 64 consecutive rowids; a list bounds the phrase's weight in each block.
inline constexpr int kBlockShift = 6;
inline constexpr std::int64_t kBlockPages = std::int64_t{1} << kBlockShift;

// Both the lists and the search weigh the title twice the text, as the full ranking does.
inline constexpr const char* kNewPagesSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid > $2";

inline constexpr const char* kPagesInRangeSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid BETWEEN $2 AND $3";

inline constexpr const char* kNewPagesCountSql =
    "SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid > $2";

struct IndexTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
  double averageLength() const {
    return rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 0.0;
  }
};

// The index's own page count and token total (what xRowCount and xColumnTotalSize(-1) read).
IndexTotals readTotals(db::Executor& db);

// "length f0 f1 ..." from quorvel_page_weights, for a one-phrase query.
std::pair<double, double> lengthAndFrequency(const std::string& weights);

// The phrase's list when no page it may hold was rewritten or deleted since it was made.
std::optional<nlohmann::json> freshList(db::Executor& db, const std::string& key);

// A fresh list as the blocks search reads it.
struct BlockList {
  std::int64_t pages = 0;
  double averageLength = 0;
  std::int64_t watermark = 0;
  std::string levels;  // two hex digits per block
  double low = 0;
  double high = 0;
  std::vector<std::string> tokens;  // of a long prefix, when few

  std::size_t blockCount() const { return levels.size() / 2; }
  // The highest weight a page of the block had when the list was made; 0 when no page held the phrase.
  double bound(std::size_t block) const {
    if (block >= blockCount()) return 0.0;
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    const int level = digit(levels[2 * block]) * 16 + digit(levels[2 * block + 1]);
    if (level == 0) return 0.0;
    return low + (high - low) * static_cast<double>(level - 1) / 254.0;
  }
};

std::optional<BlockList> readBlockList(db::Executor& db, const std::string& key);

// The pages holding the phrase now: those its fresh list counted, and those written since.
std::int64_t pagesHolding(db::Executor& db, const std::string& phrase, const BlockList& list);

// A prefix longer than the index's own prefix entries (up to three characters).
bool isLongPrefix(const MatchPiece& piece);

// The highest page rowid in the Library (0 without pages): the newest page, and how far the rowids span.
std::int64_t newestPageRow(db::Executor& db);

}  // namespace quorvel::library
