// Lists of the best pages of frequent words: built from the index by the writer, read by the search.
#include "app/search/word_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <sstream>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/search/word_list_store.h"
#include "db/cjk_tokenizer.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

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

std::optional<std::int64_t> listedPageCount(db::Executor& db, const std::string& phrase) {
  const std::optional<BlockList> list = readBlockList(db, lowerAscii(phrase));
  if (!list) return std::nullopt;
  return pagesHolding(db, phrase, *list);
}

}  // namespace quorvel::library
