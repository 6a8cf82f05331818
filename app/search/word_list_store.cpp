// Reading the word lists back, for every strategy that answers from them.
#include "app/search/word_list_store.h"

#include <sstream>

#include "app/base/row_values.h"
#include "db/cjk_tokenizer.h"

namespace quorvel::library {

using nlohmann::json;

// The index's record 1 holds SQLite varints: the row count, then each column's tokens.
IndexTotals readTotals(db::Executor& db) {
  IndexTotals totals;
  const json rows = db.select("SELECT block FROM paper_text_fts_data WHERE id = 1");
  // Without a usable record the totals stay zero, and averageLength() then gives 0.0 instead of
  // dividing by zero rows.
  if (rows.empty() || !rows[0]["block"].is_array()) return totals;
  const json& bytes = rows[0]["block"];
  std::size_t at = 0;
  // Each call moves `at` past one number, high bits first, and stops at the end of the bytes. The
  // bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128.
  auto varint = [&] {
    std::uint64_t value = 0;
    for (int n = 0; n < 9 && at < bytes.size(); ++n) {
      const auto byte = bytes[at++].get<std::uint8_t>();
      // A ninth byte has no continuation bit: all eight of its bits belong to the value.
      if (n == 8) return (value << 8) | byte;
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    return value;
  };
  totals.rows = static_cast<std::int64_t>(varint());
  while (at < bytes.size()) totals.tokens += static_cast<std::int64_t>(varint());
  return totals;
}

std::pair<double, double> lengthAndFrequency(const std::string& weights) {
  std::istringstream in(weights);
  double length = 0;
  double frequency = 0;
  in >> length >> frequency;
  return {length, frequency};
}

// Only changes logged after the list was made, on pages up to its watermark, make it stale. Newer
// pages don't: callers count or score those themselves.
std::optional<json> freshList(db::Executor& db, const std::string& key) {
  json words = db.select(
      "SELECT *, EXISTS (SELECT 1 FROM search_word_changes c WHERE c.seq > changes_seen AND "
      "c.page_row <= watermark) AS stale FROM search_words WHERE phrase = $1",
      {key});
  if (words.empty() || rows::integer(words[0], "stale") != 0) return std::nullopt;
  return std::move(words[0]);
}

std::optional<BlockList> readBlockList(db::Executor& db, const std::string& key) {
  const std::optional<json> fresh = freshList(db, key);
  if (!fresh || !(*fresh)["block_maxima"].is_string()) return std::nullopt;
  const json& word = *fresh;
  // The values follow the order of BlockList's fields, so the two must change together.
  BlockList list{rows::integer(word, "pages"),
                 rows::real(word, "average_length"),
                 rows::integer(word, "watermark"),
                 rows::text(word, "block_maxima"),
                 rows::real(word, "block_low"),
                 rows::real(word, "block_high"),
                 {}};
  // With exceptions off, malformed JSON yields a discarded value, which is no array, and the list
  // simply has no tokens.
  const json tokens = json::parse(rows::text(word, "tokens", "[]"), nullptr, false);
  if (tokens.is_array()) {
    for (const auto& token : tokens) {
      if (token.is_string()) list.tokens.push_back(token.get<std::string>());
    }
  }
  return list;
}

std::int64_t pagesHolding(db::Executor& db, const std::string& phrase, const BlockList& list) {
  std::int64_t pages = list.pages;
  if (newestPageRow(db) > list.watermark) {
    // Counting strictly above the watermark keeps pages already in the list's count from being
    // added twice.
    pages += rows::integer(db.select(kNewPagesCountSql, {phrase, list.watermark})[0], "pages");
  }
  return pages;
}

bool isLongPrefix(const MatchPiece& piece) {
  if (!piece.prefix) return false;
  const std::vector<std::string> tokens = db::queryTokens(piece.text);
  // Only the last token is open-ended, and size() counts its bytes: three is not long, four is. A
  // piece without tokens counts as long.
  return tokens.empty() || tokens.back().size() > 3;
}

std::int64_t newestPageRow(db::Executor& db) {
  const json rows = db.select("SELECT max(rowid) AS newest FROM paper_pages");
  return rows.empty() ? 0 : rows::integer(rows[0], "newest");
}

}  // namespace quorvel::library
