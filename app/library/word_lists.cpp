// Lists of the best pages of frequent words: built from the index by the writer, read by the search.
#include "app/library/word_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#include "app/library/library_queries.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "db/cjk_tokenizer.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Both the lists and the search weigh the title twice the text, as the full ranking does.
constexpr const char* kNewPagesSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid > $2";

// Pages are grouped in blocks of 64 consecutive rowids; a list bounds the phrase's weight in each block.
constexpr int kBlockShift = 6;
constexpr std::int64_t kBlockPages = std::int64_t{1} << kBlockShift;

// Every block's pages holding the phrase and the best weight among them, at the average length $2. The
// weights are taken whole first, while the index's cursor stands on each page.
constexpr const char* kBlockBestSql = R"sql(
WITH weighed AS MATERIALIZED (
  SELECT rowid AS page_row, quorvel_phrase_weight(paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS weight
  FROM paper_text_fts WHERE paper_text_fts MATCH $1)
SELECT page_row >> 6 AS block, count(*) AS pages, max(weight) AS best FROM weighed GROUP BY block
)sql";

// The phrase's pages in the blocks of $2 (a JSON array): the index is opened once and walked, and only these
// pages are weighed.
constexpr const char* kPagesInBlocksSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND (rowid >> 6) IN (SELECT value FROM json_each($2))";

constexpr const char* kPagesInRangeSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid BETWEEN $2 AND $3";

constexpr const char* kNewPagesCountSql =
    "SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid > $2";

constexpr const char* kStoreListSql = R"sql(
INSERT INTO search_word_pages (phrase, page_row, frequency, length)
SELECT $1, json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]')
FROM json_each($2)
)sql";

constexpr const char* kStoreWordSql = R"sql(
INSERT INTO search_words (phrase, pages, unlisted_weight, unlisted_row, average_length, watermark, changes_seen,
                          snippet_phrase, block_maxima, block_low, block_high, tokens)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)
ON CONFLICT (phrase) DO UPDATE SET
  pages = excluded.pages, unlisted_weight = excluded.unlisted_weight, unlisted_row = excluded.unlisted_row,
  average_length = excluded.average_length,
  watermark = excluded.watermark, changes_seen = excluded.changes_seen, snippet_phrase = excluded.snippet_phrase,
  block_maxima = excluded.block_maxima, block_low = excluded.block_low, block_high = excluded.block_high,
  tokens = excluded.tokens
)sql";

struct IndexTotals {
  std::int64_t rows = 0;
  std::int64_t tokens = 0;
  double averageLength() const {
    return rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 0.0;
  }
};

// The index's own page count and token total (what xRowCount and xColumnTotalSize(-1) read): its record 1,
// SQLite varints for the row count and then each column's tokens.
IndexTotals readTotals(db::Executor& db) {
  IndexTotals totals;
  const json rows = db.select("SELECT block FROM paper_text_fts_data WHERE id = 1");
  if (rows.empty() || !rows[0]["block"].is_array()) return totals;
  const json& bytes = rows[0]["block"];
  std::size_t at = 0;
  auto varint = [&] {
    std::uint64_t value = 0;
    for (int n = 0; n < 9 && at < bytes.size(); ++n) {
      const auto byte = bytes[at++].get<std::uint8_t>();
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

// "length f0 f1 ..." from quorvel_page_weights, for a one-phrase query.
std::pair<double, double> lengthAndFrequency(const std::string& weights) {
  std::istringstream in(weights);
  double length = 0;
  double frequency = 0;
  in >> length >> frequency;
  return {length, frequency};
}

// The phrase's list when no page it may hold was rewritten or deleted since it was made.
std::optional<json> freshList(db::Executor& db, const std::string& key) {
  json words = db.select(
      "SELECT *, EXISTS (SELECT 1 FROM search_word_changes c WHERE c.seq > changes_seen AND "
      "c.page_row <= watermark) AS stale FROM search_words WHERE phrase = $1",
      {key});
  if (words.empty() || rows::integer(words[0], "stale") != 0) return std::nullopt;
  return std::move(words[0]);
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Candidate {
  std::string phrase;
  std::string snippetPhrase;
  std::vector<std::string> tokens;  // of a long prefix, when few: what the index opens in its place
};

// A prefix's tokens as alternatives, which the index opens token by token: the same pages and instances.
std::string alternativesOf(const std::vector<std::string>& tokens) {
  std::string expression;
  for (const std::string& token : tokens)
    expression += (expression.empty() ? "" : " OR ") + quotedPhrase(token);
  return expression;
}

// At most this many tokens stand in for a prefix.
constexpr std::size_t kMostPrefixTokens = 32;

// The phrases worth a list: every token on at least `minPages` pages that a search writes as a whole word
// (CJK, one letter, ending in '+' or '#'), and every prefix of two or more characters (Latin letters only)
// whose tokens together are on at least that many pages. A prefix the index keeps its own entry for (up to
// three characters) is cheap for the index to open; any other is merged from all its tokens' page lists
// each time, so a list keeps its tokens when they are few, to be opened one by one instead.
std::vector<Candidate> frequentPhrases(db::Executor& db, std::int64_t minPages) {
  std::vector<std::pair<std::string, std::int64_t>> terms;
  for (const auto& row : db.select("SELECT term, doc FROM paper_text_vocab")) {
    terms.emplace_back(rows::text(row, "term"), rows::integer(row, "doc"));
  }
  std::sort(terms.begin(), terms.end());
  auto tokensStartingWith = [&](const std::string& prefix) {
    std::vector<std::string> tokens;
    for (auto it = std::lower_bound(terms.begin(), terms.end(), std::make_pair(prefix, std::int64_t{0}));
         it != terms.end() && it->first.compare(0, prefix.size(), prefix) == 0 &&
         tokens.size() <= kMostPrefixTokens;
         ++it) {
      tokens.push_back(it->first);
    }
    if (tokens.size() > kMostPrefixTokens) tokens.clear();
    return tokens;
  };

  std::vector<Candidate> found;
  auto addPrefix = [&](const std::string& prefix) {
    const std::string phrase = quotedPhrase(prefix) + "*";
    if (prefix.size() <= 3) {
      found.push_back({phrase, phrase, {}});
      return;
    }
    std::vector<std::string> tokens = tokensStartingWith(prefix);
    found.push_back({phrase, alternativesOf(tokens), std::move(tokens)});
  };
  // Prefixes of sorted tokens: the tokens sharing one are neighbours, so one stack of open prefixes (each
  // with the pages of its tokens summed, an upper bound of the pages holding any) walks them all.
  std::vector<std::pair<std::string, std::int64_t>> open;
  for (const auto& [term, pages] : terms) {
    const bool latin = isAscii(term) && term.find_first_of("\"") == std::string::npos;
    // A typed Latin word of two or more characters is a prefix; as a whole word it is only ever quoted.
    const bool typedWhole = !latin || term.size() < 2 || term.back() == '+' || term.back() == '#';
    if (pages >= minPages && typedWhole) found.push_back({quotedPhrase(term), quotedPhrase(term), {}});
    while (!open.empty() && (!latin || term.compare(0, open.back().first.size(), open.back().first) != 0)) {
      if (open.back().second >= minPages) addPrefix(open.back().first);
      open.pop_back();
    }
    if (!latin) continue;
    for (std::size_t length = open.size() + 2; length <= term.size(); ++length) {
      const char last = term[length - 1];
      open.emplace_back(term.substr(0, length), 0);
      if (last == '+' || last == '#') open.back().second = -1'000'000'000'000;  // never a typed prefix
    }
    for (auto& prefix : open) prefix.second += pages;
  }
  while (!open.empty()) {
    if (open.back().second >= minPages) addPrefix(open.back().first);
    open.pop_back();
  }
  return found;
}

struct WeighedPage {
  std::int64_t row = 0;
  double frequency = 0;
  double length = 0;
  double weight = 0;
};

bool heavierFirst(const WeighedPage& a, const WeighedPage& b) {
  return a.weight != b.weight ? a.weight > b.weight : a.row > b.row;
}

// Block levels: 0 where no page holds the phrase, else 1 to 255 over [low, high], rounded up.
struct BlockLevels {
  std::string hex;  // two hex digits per block
  double low = 0;
  double high = 0;
};

BlockLevels levelsOf(const std::vector<std::pair<std::int64_t, double>>& blocks, std::int64_t blockCount) {
  BlockLevels levels;
  if (blocks.empty()) return levels;
  levels.low = blocks.front().second;
  levels.high = blocks.front().second;
  for (const auto& [block, best] : blocks) {
    levels.low = std::min(levels.low, best);
    levels.high = std::max(levels.high, best);
  }
  std::vector<unsigned> level(static_cast<std::size_t>(blockCount), 0);
  const double span = levels.high - levels.low;
  for (const auto& [block, best] : blocks) {
    if (block < 0 || block >= blockCount) continue;
    const double scaled = span > 0 ? std::ceil((best - levels.low) / span * 254.0) : 254.0;
    level[static_cast<std::size_t>(block)] = 1 + static_cast<unsigned>(std::clamp(scaled, 0.0, 254.0));
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  levels.hex.reserve(level.size() * 2);
  for (const unsigned value : level) {
    levels.hex += kDigits[value >> 4];
    levels.hex += kDigits[value & 15];
  }
  return levels;
}

bool buildList(db::Database& db, const Candidate& candidate, const WordListOptions& options,
               std::int64_t minPages) {
  bool kept = false;
  db.runInTransaction([&](db::Executor& tx) {
    tx.execute("DELETE FROM search_word_pages WHERE phrase = $1", {candidate.phrase});
    const IndexTotals totals = readTotals(tx);
    const double averageLength = totals.averageLength();
    const std::int64_t watermark = newestPageRow(tx);
    std::vector<std::pair<std::int64_t, double>> blocks;  // block, best weight in it
    std::int64_t pages = 0;
    for (const auto& row : tx.select(kBlockBestSql, {candidate.phrase, averageLength})) {
      blocks.emplace_back(rows::integer(row, "block"), rows::real(row, "best"));
      pages += rows::integer(row, "pages");
    }
    if (pages < minPages) {
      tx.execute("DELETE FROM search_words WHERE phrase = $1", {candidate.phrase});
      return;
    }
    // The best `need` pages lie in the blocks whose best weight is at least the need-th highest block best:
    // each of those blocks holds one page that heavy. Only those blocks are read page by page.
    const auto need = static_cast<std::size_t>(options.listLength) + 1;
    double cut = -1.0;
    if (blocks.size() > need) {
      std::vector<double> bests;
      for (const auto& block : blocks) bests.push_back(block.second);
      std::nth_element(bests.begin(), bests.begin() + static_cast<std::ptrdiff_t>(need - 1), bests.end(),
                       std::greater<>());
      cut = bests[need - 1];
    }
    std::vector<WeighedPage> best;
    double unreadBest = 0.0;  // the best weight in a block not read
    json read = json::array();
    for (const auto& [block, blockBest] : blocks) {
      if (blockBest >= cut) {
        read.push_back(block);
      } else {
        unreadBest = std::max(unreadBest, blockBest);
      }
    }
    const double one = 1.0;
    for (const auto& row : tx.select(kPagesInBlocksSql, {candidate.phrase, read.dump()})) {
      const auto [length, frequency] = lengthAndFrequency(rows::text(row, "weights"));
      best.push_back({rows::integer(row, "page_row"), frequency, length,
                      db::bm25Score(&one, &frequency, 1, length, averageLength)});
    }
    std::sort(best.begin(), best.end(), heavierFirst);
    // Pages tied with the last one kept are kept too (up to four times the length), so the bound is below
    // every listed weight, or equal to the last one only on older pages.
    const auto length = static_cast<std::size_t>(options.listLength);
    std::size_t listed = std::min(best.size(), length);
    while (listed > 0 && listed < best.size() && listed < 4 * length &&
           best[listed].weight == best[listed - 1].weight) {
      ++listed;
    }
    // The best page left out (pages come best first, ties newest first, so no page left out with its weight
    // is newer than it); a block not read may hold one as heavy, whose rowid is not known.
    double unlisted = 0.0;  // every page listed
    std::int64_t unlistedRow = 0;
    if (listed < best.size()) {
      unlisted = best[listed].weight;
      unlistedRow = best[listed].row;
    }
    if (unreadBest > 0.0 && unreadBest >= unlisted) {
      unlisted = unreadBest;
      unlistedRow = std::numeric_limits<std::int64_t>::max();
    }
    json list = json::array();
    for (std::size_t i = 0; i < listed; ++i) list.push_back({best[i].row, best[i].frequency, best[i].length});
    tx.execute(kStoreListSql, {candidate.phrase, list.dump()});
    const json seen = tx.select("SELECT coalesce(max(seq), 0) AS seq FROM search_word_changes");
    const BlockLevels levels = levelsOf(blocks, (watermark >> kBlockShift) + 1);
    tx.execute(kStoreWordSql,
               {candidate.phrase, pages, unlisted, unlistedRow, averageLength, watermark,
                rows::integer(seen[0], "seq"), candidate.snippetPhrase, levels.hex, levels.low, levels.high,
                candidate.tokens.empty() ? json(nullptr) : json(candidate.tokens)});
    kept = true;
  });
  return kept;
}

}  // namespace

WordListRebuild rebuildWordLists(db::Database& db, const WordListOptions& options, const CancelFlag* stop) {
  WordListRebuild result;
  const std::int64_t changesBefore =
      rows::integer(db.select("SELECT coalesce(max(seq), 0) AS seq FROM search_word_changes")[0], "seq");
  const IndexTotals totals = readTotals(db);
  const auto share = static_cast<std::int64_t>(options.minShare * static_cast<double>(totals.rows));
  const std::int64_t minPages = std::max(options.minPages, share);
  std::vector<std::string> before;
  for (const auto& row : db.select("SELECT phrase FROM search_words"))
    before.push_back(rows::text(row, "phrase"));
  std::vector<std::string> built;
  for (const Candidate& candidate : frequentPhrases(db, minPages)) {
    if (isCancelled(stop)) return result;
    if (buildList(db, candidate, options, minPages)) {
      built.push_back(candidate.phrase);
      ++result.phrases;
    }
  }
  std::sort(built.begin(), built.end());
  for (const std::string& phrase : before) {
    if (std::binary_search(built.begin(), built.end(), phrase)) continue;
    db.runInTransaction([&](db::Executor& tx) {
      tx.execute("DELETE FROM search_word_pages WHERE phrase = $1", {phrase});
      tx.execute("DELETE FROM search_words WHERE phrase = $1", {phrase});
    });
    ++result.dropped;
  }
  db.execute("DELETE FROM search_word_changes WHERE seq <= $1", {changesBefore});
  return result;
}

// A list made before lists bounded blocks of pages counts as changed: it serves one-word searches only.
constexpr const char* kListsStateSql =
    "SELECT min(watermark) AS watermark, EXISTS (SELECT 1 FROM search_word_changes) "
    "OR EXISTS (SELECT 1 FROM search_words WHERE block_maxima IS NULL) AS changed FROM search_words";

bool wordListsBehind(db::Executor& db) {
  const json state = db.select(kListsStateSql);
  if (state.empty() || state[0]["watermark"].is_null()) return false;
  return rows::integer(state[0], "changed") != 0 || newestPageRow(db) > rows::integer(state[0], "watermark");
}

bool wordListsDue(db::Executor& db, const WordListOptions& options) {
  const json state = db.select(kListsStateSql);
  if (state.empty() || state[0]["watermark"].is_null()) return readTotals(db).rows >= options.minPages;
  if (rows::integer(state[0], "changed") != 0) return true;
  const std::int64_t watermark = rows::integer(state[0], "watermark");
  return static_cast<double>(newestPageRow(db) - watermark) > 0.02 * static_cast<double>(watermark);
}

std::optional<ListedRanking> rankFromWordLists(db::Executor& db, const std::string& phrase,
                                               std::int64_t limit) {
  if (limit < 1) return std::nullopt;
  const std::string key = lowerAscii(phrase);
  const std::optional<json> fresh = freshList(db, key);
  if (!fresh) return std::nullopt;
  const json& word = *fresh;
  const std::int64_t watermark = rows::integer(word, "watermark");
  const double unlisted = rows::real(word, "unlisted_weight");
  const double listedAverage = rows::real(word, "average_length");

  struct Scored {
    std::int64_t row;
    double frequency;
    double length;
  };
  std::vector<Scored> pages;
  for (const auto& row :
       db.select("SELECT page_row, frequency, length FROM search_word_pages WHERE phrase = $1", {key})) {
    pages.push_back(
        {rows::integer(row, "page_row"), rows::real(row, "frequency"), rows::real(row, "length")});
  }
  double holding = static_cast<double>(rows::integer(word, "pages"));
  if (newestPageRow(db) > watermark) {
    // Pages written since the list was made are scored whatever their weight, and counted for idf.
    for (const auto& row : db.select(kNewPagesSql, {phrase, watermark})) {
      const auto [length, frequency] = lengthAndFrequency(rows::text(row, "weights"));
      pages.push_back({rows::integer(row, "page_row"), frequency, length});
      holding += 1;
    }
  }
  const IndexTotals totals = readTotals(db);
  const double averageLength = totals.averageLength();
  const double idf = db::bm25Idf(totals.rows, holding);

  std::vector<ListedPage> scored;
  scored.reserve(pages.size());
  for (const Scored& page : pages) {
    scored.push_back({page.row, db::bm25Score(&idf, &page.frequency, 1, page.length, averageLength)});
  }
  const auto better = [](const ListedPage& a, const ListedPage& b) {
    return a.score != b.score ? a.score > b.score : a.pageRow > b.pageRow;
  };
  const auto count = static_cast<std::size_t>(limit);
  if (scored.size() > count) {
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(count), scored.end(),
                      better);
    scored.resize(count);
  } else {
    std::sort(scored.begin(), scored.end(), better);
  }

  // A page left out weighed at most `unlisted` at the average length of that time; a longer average since
  // raises a page's weight by at most the ratio of the averages (the margin covers rounding). The k-th score
  // must beat that, or, while the average is unchanged, equal it exactly on a page newer than any page left
  // out with that weight (ties go to the newer page).
  if (unlisted > 0.0) {
    if (scored.size() < count) return std::nullopt;
    const ListedPage& last = scored.back();
    const double drift = averageLength > listedAverage ? averageLength / listedAverage : 1.0;
    const bool beaten = last.score > idf * unlisted * drift * (1.0 + 1e-12);
    const bool tieWon = averageLength == listedAverage && last.score == idf * unlisted &&
                        last.pageRow > rows::integer(word, "unlisted_row");
    if (!beaten && !tieWon) return std::nullopt;
  }
  ListedRanking ranking;
  ranking.snippetPhrase = rows::text(word, "snippet_phrase");
  for (auto& page : scored) {
    page.score = -page.score;
    ranking.pages.push_back(page);
    // The cheaper phrase was checked against the tokens of that time only.
    if (page.pageRow > watermark) ranking.snippetPhrase.clear();
  }
  return ranking;
}

}  // namespace quorvel::library

namespace quorvel::library {
namespace {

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

std::optional<BlockList> readBlockList(db::Executor& db, const std::string& key) {
  const std::optional<json> fresh = freshList(db, key);
  if (!fresh || !(*fresh)["block_maxima"].is_string()) return std::nullopt;
  const json& word = *fresh;
  BlockList list{rows::integer(word, "pages"),
                 rows::real(word, "average_length"),
                 rows::integer(word, "watermark"),
                 rows::text(word, "block_maxima"),
                 rows::real(word, "block_low"),
                 rows::real(word, "block_high"),
                 {}};
  const json tokens = json::parse(rows::text(word, "tokens", "[]"), nullptr, false);
  if (tokens.is_array()) {
    for (const auto& token : tokens) {
      if (token.is_string()) list.tokens.push_back(token.get<std::string>());
    }
  }
  return list;
}

// The pages holding the phrase now: those its fresh list counted, and those written since.
std::int64_t pagesHolding(db::Executor& db, const std::string& phrase, const BlockList& list) {
  std::int64_t pages = list.pages;
  if (newestPageRow(db) > list.watermark) {
    pages += rows::integer(db.select(kNewPagesCountSql, {phrase, list.watermark})[0], "pages");
  }
  return pages;
}

// One phrase the query scores: the lists bounding it (its own, or its tokens'), and its page count when
// known.
struct ScoredPhrase {
  std::string phrase;
  std::vector<BlockList> bounds;
  std::optional<double> pages;
};

// The phrase's own list, or else the lists of its tokens: a page holds a phrase, a whole word or a prefix's
// token no more often than it holds each of its tokens, or any prefix of them.
std::optional<ScoredPhrase> boundPhrase(db::Executor& db, const MatchPiece& piece,
                                        std::optional<BlockList> own) {
  ScoredPhrase scored{piece.phrase, {}, std::nullopt};
  if (own) {
    scored.pages = static_cast<double>(pagesHolding(db, piece.phrase, *own));
    scored.bounds.push_back(std::move(*own));
    return scored;
  }
  const std::vector<std::string> tokens = db::queryTokens(piece.text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string word = quotedPhrase(tokens[i]);
    const bool lastPrefix = piece.prefix && i + 1 == tokens.size();
    std::optional<BlockList> list = lastPrefix ? std::nullopt : readBlockList(db, word);
    if (!list) list = readBlockList(db, word + "*");
    if (list) scored.bounds.push_back(std::move(*list));
  }
  if (scored.bounds.empty()) return std::nullopt;
  return scored;
}

// A prefix longer than the index's own prefix entries (up to three characters).
bool isLongPrefix(const MatchPiece& piece) {
  if (!piece.prefix) return false;
  const std::vector<std::string> tokens = db::queryTokens(piece.text);
  return tokens.empty() || tokens.back().size() > 3;
}

// The query as the index opens it cheaply for pages a list knows: each long prefix with a list of its
// tokens written as those tokens' alternatives (the same pages; their instances sum to the prefix's).
struct OpenedQuery {
  std::string expression;
  std::vector<int> pieceOfPhrase;  // for each of the expression's phrases, the scored piece, or -1
  std::int64_t watermark = std::numeric_limits<std::int64_t>::max();  // pages it stands for
  bool cheap = true;  // no long prefix is left for the index to merge
};

OpenedQuery openQuery(const MatchQuery& query, const std::vector<std::optional<BlockList>>& ownLists) {
  OpenedQuery opened;
  std::size_t piece = 0;
  auto alternatives = [&](const MatchPiece& item, int scoredIndex) {
    const std::optional<BlockList>& own = ownLists[piece++];
    std::vector<std::string> phrases;
    if (item.prefix && own && !own->tokens.empty()) {
      for (const std::string& token : own->tokens) phrases.push_back(quotedPhrase(token));
      opened.watermark = std::min(opened.watermark, own->watermark);
    } else {
      phrases.push_back(item.phrase);
      if (isLongPrefix(item)) opened.cheap = false;
    }
    std::string written;
    for (const std::string& phrase : phrases) {
      written += (written.empty() ? "" : " OR ") + phrase;
      opened.pieceOfPhrase.push_back(scoredIndex);
    }
    return std::make_pair(written, phrases.size());
  };
  int scored = 0;
  for (const auto& group : query.groups) {
    std::string written;
    std::size_t count = 0;
    for (const MatchPiece& item : group) {
      const auto [text, phrases] = alternatives(item, scored++);
      written += (written.empty() ? "" : " OR ") + text;
      count += phrases;
    }
    if (!opened.expression.empty()) opened.expression += " AND ";
    opened.expression += count > 1 ? "(" + written + ")" : written;
  }
  for (const MatchPiece& item : query.excluded) {
    const auto [text, phrases] = alternatives(item, -1);
    opened.expression = "(" + opened.expression + ") NOT " + (phrases > 1 ? "(" + text + ")" : text);
  }
  return opened;
}

struct PageScore {
  std::int64_t row = 0;
  double score = 0;
};

bool betterPage(const PageScore& a, const PageScore& b) {
  return a.score != b.score ? a.score > b.score : a.row > b.row;
}

// Beyond this many blocks, or this share of the Library's blocks, the full ranking is cheaper than the
// blocks' own statements. Whether the blocks left can be narrowed that far is judged once
// kBlocksBeforeGivingUp are scored (the k-th score rises fast at first); after the first batch already, a
// search whose blocks left are several times too many is given up.
constexpr std::size_t kMostBlocksScored = 1'500;
constexpr std::size_t kMostShareOfBlocks = 8;  // one in
constexpr std::size_t kBlocksBeforeGivingUp = 48;
constexpr std::size_t kHopelessFactor = 4;

}  // namespace

std::optional<ListedRanking> rankFromWordBlocks(db::Executor& db, const MatchQuery& query,
                                                std::int64_t limit) {
  if (limit < 1 || query.groups.empty()) return std::nullopt;
  std::vector<std::optional<BlockList>> ownLists;  // of every piece, in the expression's order
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) ownLists.push_back(readBlockList(db, lowerAscii(piece.phrase)));
  }
  for (const MatchPiece& piece : query.excluded)
    ownLists.push_back(readBlockList(db, lowerAscii(piece.phrase)));
  std::vector<ScoredPhrase> phrases;
  std::vector<std::size_t> groupOf;
  std::size_t pieceIndex = 0;
  for (std::size_t group = 0; group < query.groups.size(); ++group) {
    for (const MatchPiece& piece : query.groups[group]) {
      auto scored = boundPhrase(db, piece, ownLists[pieceIndex++]);
      if (!scored) return std::nullopt;
      phrases.push_back(std::move(*scored));
      groupOf.push_back(group);
    }
  }
  const bool weightOnly = phrases.size() == 1 && !phrases.front().pages;
  const IndexTotals totals = readTotals(db);
  const double averageLength = totals.averageLength();
  std::vector<double> idf;
  for (ScoredPhrase& phrase : phrases) {
    if (weightOnly) {
      idf.push_back(1.0);
      continue;
    }
    if (!phrase.pages) {
      phrase.pages = static_cast<double>(rows::integer(
          db.select("SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1",
                    {phrase.phrase})[0],
          "pages"));
    }
    idf.push_back(db::bm25Idf(totals.rows, *phrase.pages));
  }

  // Each block's bound on the score of its pages; a block where some group has no phrase holds no match.
  const OpenedQuery opened = openQuery(query, ownLists);
  std::int64_t watermark = opened.watermark;
  std::size_t blockCount = std::numeric_limits<std::size_t>::max();
  for (const ScoredPhrase& phrase : phrases) {
    for (const BlockList& list : phrase.bounds) {
      watermark = std::min(watermark, list.watermark);
      blockCount = std::min(blockCount, list.blockCount());
    }
  }
  blockCount = std::min(blockCount, static_cast<std::size_t>((watermark >> kBlockShift) + 1));
  std::vector<std::pair<double, std::size_t>> blocks;  // bound, block
  std::vector<double> groupBound(query.groups.size());
  for (std::size_t block = 0; block < blockCount; ++block) {
    std::fill(groupBound.begin(), groupBound.end(), 0.0);
    for (std::size_t p = 0; p < phrases.size(); ++p) {
      double weight = std::numeric_limits<double>::max();
      for (const BlockList& list : phrases[p].bounds) {
        // A longer average since the list raises a page's weight by at most the ratio of the averages.
        const double drift = averageLength > list.averageLength ? averageLength / list.averageLength : 1.0;
        weight = std::min(weight, list.bound(block) * drift);
      }
      groupBound[groupOf[p]] += idf[p] * weight;
    }
    double bound = 0.0;
    bool everyGroup = true;
    for (const double part : groupBound) {
      everyGroup = everyGroup && part > 0.0;
      bound += part;
    }
    if (everyGroup) blocks.emplace_back(bound * (1.0 + 1e-9), block);
  }
  std::sort(blocks.begin(), blocks.end(), std::greater<>());
  const std::size_t mostBlocks =
      std::min(kMostBlocksScored, std::max(blockCount / kMostShareOfBlocks, kBlocksBeforeGivingUp));

  std::vector<PageScore> scored;
  std::vector<double> best;  // the k best scores so far, smallest first (a heap)
  const auto count = static_cast<std::size_t>(limit);
  std::vector<double> frequency(phrases.size());
  auto scoreRange = [&](const std::string& expression, const std::vector<int>& pieceOfPhrase,
                        std::int64_t first, std::int64_t last) {
    for (const auto& row : db.select(kPagesInRangeSql, {expression, first, last})) {
      std::istringstream in(rows::text(row, "weights"));
      double length = 0;
      in >> length;
      std::fill(frequency.begin(), frequency.end(), 0.0);
      double value = 0;
      for (std::size_t phrase = 0; phrase < pieceOfPhrase.size() && in >> value; ++phrase) {
        if (pieceOfPhrase[phrase] >= 0) frequency[static_cast<std::size_t>(pieceOfPhrase[phrase])] += value;
      }
      const double score =
          db::bm25Score(idf.data(), frequency.data(), frequency.size(), length, averageLength);
      scored.push_back({rows::integer(row, "page_row"), score});
      best.push_back(score);
      std::push_heap(best.begin(), best.end(), std::greater<>());
      if (best.size() > count) {
        std::pop_heap(best.begin(), best.end(), std::greater<>());
        best.pop_back();
      }
    }
  };
  // Pages written since the lists are not bounded by them, and may hold tokens the lists do not know. The
  // query as typed is opened only when there are such pages: a long prefix in it is merged from all its
  // tokens' page lists at every opening, whatever the rowids asked for.
  if (newestPageRow(db) > watermark) {
    std::vector<int> ownPhrases;
    for (std::size_t p = 0; p < phrases.size(); ++p) ownPhrases.push_back(static_cast<int>(p));
    ownPhrases.resize(ownPhrases.size() + query.excluded.size(), -1);
    scoreRange(matchExpression(query), ownPhrases, watermark + 1, std::numeric_limits<std::int64_t>::max());
  }
  std::size_t next = 0;
  std::size_t batch = 24;
  while (next < blocks.size()) {
    // A block whose bound is below the k-th score holds no page that can take its place (the margin keeps
    // a block that may hold a tie, which the newer page wins).
    const double threshold = best.size() < count ? 0.0 : best.front() * (1.0 - 1e-12);
    if (best.size() == count && blocks[next].first < threshold) break;
    if (best.size() == count && next > 0) {
      // Blocks are sorted by bound: those that can still hold a better page are a prefix of them.
      const auto reach = static_cast<std::size_t>(
          std::partition_point(blocks.begin(), blocks.end(),
                               [&](const auto& block) { return block.first >= threshold; }) -
          blocks.begin());
      if (reach > (next >= kBlocksBeforeGivingUp ? mostBlocks : kHopelessFactor * mostBlocks))
        return std::nullopt;
    }
    std::vector<std::size_t> taken;
    while (next < blocks.size() && taken.size() < batch &&
           (best.size() < count || blocks[next].first >= threshold)) {
      taken.push_back(blocks[next++].second);
    }
    if (next > mostBlocks) return std::nullopt;
    std::sort(taken.begin(), taken.end());
    for (std::size_t i = 0; i < taken.size();) {
      std::size_t end = i + 1;
      while (end < taken.size() && taken[end] == taken[end - 1] + 1) ++end;
      const auto first = static_cast<std::int64_t>(taken[i]) * kBlockPages;
      const std::int64_t last =
          std::min(static_cast<std::int64_t>(taken[end - 1]) * kBlockPages + kBlockPages - 1, watermark);
      scoreRange(opened.expression, opened.pieceOfPhrase, first, last);
      i = end;
    }
    batch = std::min<std::size_t>(batch * 2, 128);
  }

  const std::size_t kept = std::min(count, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(kept), scored.end(),
                    betterPage);
  // Ranked by weight alone, two pages whose weights differ in the last bits might tie once multiplied by
  // the idf, and bm25() would then put the newer first: leave such a query to the full ranking.
  if (weightOnly && kept > 0) {
    auto nearTie = [](const PageScore& better, const PageScore& worse) {
      return better.score != worse.score && better.score - worse.score <= 1e-12 * better.score;
    };
    for (std::size_t i = 1; i < kept; ++i) {
      if (nearTie(scored[i - 1], scored[i])) return std::nullopt;
    }
    const auto rest = scored.begin() + static_cast<std::ptrdiff_t>(kept);
    const auto nextBest = std::min_element(rest, scored.end(), betterPage);
    if (nextBest != scored.end() && nearTie(scored[kept - 1], *nextBest)) return std::nullopt;
  }
  ListedRanking ranking;
  ranking.bm25Scores = !weightOnly;
  // The opened query finds the same instances, one page at a time, on pages the lists know.
  if (opened.cheap) ranking.snippetPhrase = opened.expression;
  for (std::size_t i = 0; i < kept; ++i) {
    ranking.pages.push_back({scored[i].row, -scored[i].score});
    if (scored[i].row > watermark) ranking.snippetPhrase.clear();
  }
  return ranking;
}

std::int64_t newestPageRow(db::Executor& db) {
  const json rows = db.select("SELECT max(rowid) AS newest FROM paper_pages");
  return rows.empty() ? 0 : rows::integer(rows[0], "newest");
}

CheapOpening openListedPrefixes(db::Executor& db, const MatchQuery& query) {
  std::vector<std::optional<BlockList>> ownLists;  // of the long prefixes only: the others open cheaply
  auto listOf = [&](const MatchPiece& piece) {
    ownLists.push_back(isLongPrefix(piece) ? readBlockList(db, lowerAscii(piece.phrase)) : std::nullopt);
  };
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) listOf(piece);
  }
  for (const MatchPiece& piece : query.excluded) listOf(piece);
  OpenedQuery opened = openQuery(query, ownLists);
  return CheapOpening{std::move(opened.expression), opened.watermark, std::move(opened.pieceOfPhrase),
                      opened.cheap};
}

std::optional<CheapOpening> openCheaply(db::Executor& db, const MatchQuery& query) {
  CheapOpening opening = openListedPrefixes(db, query);
  if (!opening.everyPrefixListed) return std::nullopt;
  return opening;
}

std::optional<std::int64_t> listedPageCount(db::Executor& db, const std::string& phrase) {
  const std::optional<BlockList> list = readBlockList(db, lowerAscii(phrase));
  if (!list) return std::nullopt;
  return pagesHolding(db, phrase, *list);
}

}  // namespace quorvel::library
