// Scoring the blocks of pages the word lists bound, best bound first.
#include "app/search/word_blocks.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/search/cheap_opening.h"
#include "app/search/word_list_store.h"
#include "db/cjk_tokenizer.h"
#include "db/search_rank.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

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

}  // namespace quorvel::library
