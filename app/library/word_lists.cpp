// Lists of the best pages of frequent words: built from the index by the writer, read by the search.
#include "app/library/word_lists.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "app/library/library_queries.h"
#include "app/library/row_values.h"
#include "app/library/unicode_text.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// Both the lists and the search weigh the title twice the text, as the full ranking does.
constexpr const char* kNewPagesSql =
    "SELECT rowid AS page_row, quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights "
    "FROM paper_text_fts WHERE paper_text_fts MATCH $1 AND rowid > $2";

// The phrase's best `$2` pages by its score (idf is one number for the phrase, so the order is the order of
// its weight), with what their weight is computed from.
constexpr const char* kBestPagesSql = R"sql(
SELECT rowid AS page_row, quorvel_bm25_top(paper_text_fts, $2, 0.0, 0.0, 2.0, 1.0) AS score,
       quorvel_page_weights(paper_text_fts, 0.0, 0.0, 2.0, 1.0) AS weights
FROM paper_text_fts
WHERE paper_text_fts MATCH $1 AND score < $3
ORDER BY score, page_row DESC
LIMIT $2
)sql";

constexpr const char* kPagesWithPhraseSql =
    "SELECT count(*) AS pages FROM paper_text_fts WHERE paper_text_fts MATCH $1";

constexpr const char* kStoreListSql = R"sql(
INSERT INTO search_word_pages (phrase, page_row, frequency, length)
SELECT $1, json_extract(value, '$[0]'), json_extract(value, '$[1]'), json_extract(value, '$[2]')
FROM json_each($2)
)sql";

constexpr const char* kStoreWordSql = R"sql(
INSERT INTO search_words (phrase, pages, unlisted_weight, unlisted_row, average_length, watermark, changes_seen,
                          snippet_phrase)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8)
ON CONFLICT (phrase) DO UPDATE SET
  pages = excluded.pages, unlisted_weight = excluded.unlisted_weight, unlisted_row = excluded.unlisted_row,
  average_length = excluded.average_length,
  watermark = excluded.watermark, changes_seen = excluded.changes_seen, snippet_phrase = excluded.snippet_phrase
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

std::int64_t newestPageRow(db::Executor& db) {
  const json rows = db.select("SELECT max(rowid) AS newest FROM paper_pages");
  return rows.empty() ? 0 : rows::integer(rows[0], "newest");
}

// "length f0 f1 ..." from quorvel_page_weights, for a one-phrase query.
std::pair<double, double> lengthAndFrequency(const std::string& weights) {
  std::istringstream in(weights);
  double length = 0;
  double frequency = 0;
  in >> length >> frequency;
  return {length, frequency};
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Candidate {
  std::string phrase;
  std::string snippetPhrase;
};

// The phrases worth a list: every token on at least `minPages` pages that a search writes as a whole word
// (CJK, one letter, ending in '+' or '#'), and every prefix of two or more characters (Latin letters only)
// whose tokens together are on at least that many pages. A
// prefix the index keeps its own entry for (up to three characters) or that only one token starts with is
// cheap for the index to open; any other would be merged from all its tokens' page lists each time.
std::vector<Candidate> frequentPhrases(db::Executor& db, std::int64_t minPages) {
  std::vector<std::pair<std::string, std::int64_t>> terms;
  for (const auto& row : db.select("SELECT term, doc FROM paper_text_vocab")) {
    terms.emplace_back(rows::text(row, "term"), rows::integer(row, "doc"));
  }
  std::sort(terms.begin(), terms.end());
  auto tokensStartingWith = [&](const std::string& prefix) {
    std::size_t count = 0;
    for (auto it = std::lower_bound(terms.begin(), terms.end(), std::make_pair(prefix, std::int64_t{0}));
         it != terms.end() && it->first.compare(0, prefix.size(), prefix) == 0 && count < 2; ++it) {
      ++count;
    }
    return count;
  };

  std::vector<Candidate> found;
  auto addPrefix = [&](const std::string& prefix) {
    const std::string phrase = quotedPhrase(prefix) + "*";
    if (prefix.size() <= 3) {
      found.push_back({phrase, phrase});
    } else if (tokensStartingWith(prefix) == 1) {
      found.push_back(
          {phrase, quotedPhrase(prefix)});  // the only token it starts: the same pages and instances
    } else {
      found.push_back({phrase, ""});
    }
  };
  // Prefixes of sorted tokens: the tokens sharing one are neighbours, so one stack of open prefixes (each
  // with the pages of its tokens summed, an upper bound of the pages holding any) walks them all.
  std::vector<std::pair<std::string, std::int64_t>> open;
  for (const auto& [term, pages] : terms) {
    const bool latin = isAscii(term) && term.find_first_of("\"") == std::string::npos;
    // A typed Latin word of two or more characters is a prefix; as a whole word it is only ever quoted.
    const bool typedWhole = !latin || term.size() < 2 || term.back() == '+' || term.back() == '#';
    if (pages >= minPages && typedWhole) found.push_back({quotedPhrase(term), quotedPhrase(term)});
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

bool buildList(db::Database& db, const Candidate& candidate, const WordListOptions& options,
               std::int64_t minPages) {
  bool kept = false;
  db.runInTransaction([&](db::Executor& tx) {
    tx.execute("DELETE FROM search_word_pages WHERE phrase = $1", {candidate.phrase});
    const json counted = tx.select(kPagesWithPhraseSql, {candidate.phrase});
    const std::int64_t pages = counted.empty() ? 0 : rows::integer(counted[0], "pages");
    if (pages < minPages) {
      tx.execute("DELETE FROM search_words WHERE phrase = $1", {candidate.phrase});
      return;
    }
    const IndexTotals totals = readTotals(tx);
    const double averageLength = totals.averageLength();
    const std::int64_t fetch = options.listLength * 4;
    struct Page {
      std::int64_t row;
      double frequency;
      double length;
      double weight;
    };
    std::vector<Page> best;
    for (const auto& row : tx.select(kBestPagesSql, {candidate.phrase, fetch, db::kUnrankedScore})) {
      const auto [length, frequency] = lengthAndFrequency(rows::text(row, "weights"));
      const double one = 1.0;
      best.push_back({rows::integer(row, "page_row"), frequency, length,
                      db::bm25Score(&one, &frequency, 1, length, averageLength)});
    }
    std::sort(best.begin(), best.end(), [](const Page& a, const Page& b) {
      return a.weight != b.weight ? a.weight > b.weight : a.row > b.row;
    });
    // Pages tied with the last one kept are kept too, so the bound is below every listed weight.
    std::size_t listed = std::min(best.size(), static_cast<std::size_t>(options.listLength));
    while (listed > 0 && listed < best.size() && best[listed].weight == best[listed - 1].weight) ++listed;
    // The best page left out (pages come best first, ties newest first, so no page left out with its weight
    // is newer than it); past the fetched pages, one that may tie with the last fetched, and is older.
    double unlisted = 0.0;  // every page listed
    std::int64_t unlistedRow = 0;
    if (listed < best.size()) {
      unlisted = best[listed].weight;
      unlistedRow = best[listed].row;
    } else if (static_cast<std::int64_t>(best.size()) < pages) {
      unlisted = best.empty() ? 3.0 : best.back().weight;
      unlistedRow = best.empty() ? std::numeric_limits<std::int64_t>::max() : best.back().row - 1;
    }
    json list = json::array();
    for (std::size_t i = 0; i < listed; ++i) list.push_back({best[i].row, best[i].frequency, best[i].length});
    tx.execute(kStoreListSql, {candidate.phrase, list.dump()});
    const json seen = tx.select("SELECT coalesce(max(seq), 0) AS seq FROM search_word_changes");
    tx.execute(kStoreWordSql, {candidate.phrase, pages, unlisted, unlistedRow, averageLength,
                               newestPageRow(tx), rows::integer(seen[0], "seq"), candidate.snippetPhrase});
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

bool wordListsBehind(db::Executor& db) {
  const json state = db.select(
      "SELECT min(watermark) AS watermark, "
      "EXISTS (SELECT 1 FROM search_word_changes) AS changed FROM search_words");
  if (state.empty() || state[0]["watermark"].is_null()) return false;
  return rows::integer(state[0], "changed") != 0 || newestPageRow(db) > rows::integer(state[0], "watermark");
}

bool wordListsDue(db::Executor& db, const WordListOptions& options) {
  const json state = db.select(
      "SELECT min(watermark) AS watermark, EXISTS (SELECT 1 FROM search_word_changes) AS changed "
      "FROM search_words");
  if (state.empty() || state[0]["watermark"].is_null()) return readTotals(db).rows >= options.minPages;
  if (rows::integer(state[0], "changed") != 0) return true;
  const std::int64_t watermark = rows::integer(state[0], "watermark");
  return static_cast<double>(newestPageRow(db) - watermark) > 0.02 * static_cast<double>(watermark);
}

std::optional<ListedRanking> rankFromWordLists(db::Executor& db, const std::string& phrase,
                                               std::int64_t limit) {
  if (limit < 1) return std::nullopt;
  const std::string key = lowerAscii(phrase);
  const json words = db.select(
      "SELECT pages, unlisted_weight, unlisted_row, average_length, watermark, changes_seen, snippet_phrase, "
      "EXISTS (SELECT 1 FROM search_word_changes c WHERE c.seq > changes_seen AND c.page_row <= watermark) "
      "AS stale FROM search_words WHERE phrase = $1",
      {key});
  if (words.empty() || rows::integer(words[0], "stale") != 0) return std::nullopt;
  const json& word = words[0];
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
