// Planning a search: the word lists when they can prove the best pages, else every match, else the newest.
#include "app/search/search.h"

#include <optional>
#include <string>

#include "app/search/word_blocks.h"
#include "app/search/word_lists.h"
#include "common/errors.h"

namespace quorvel::library {
namespace {

// The expression when it is one quoted phrase (with or without a prefix star) and nothing else.
std::optional<std::string> singlePhraseOf(const std::string& expression) {
  if (expression.size() < 2 || expression.front() != '"') return std::nullopt;
  std::size_t at = 1;
  while (at < expression.size()) {
    if (expression[at] == '"') {
      if (at + 1 < expression.size() && expression[at + 1] == '"') {
        at += 2;
        continue;
      }
      break;
    }
    ++at;
  }
  if (at >= expression.size()) return std::nullopt;
  const std::string_view rest = std::string_view(expression).substr(at + 1);
  if (!rest.empty() && rest != "*") return std::nullopt;
  return expression;
}

// The best pages of a query from the word lists, or nullopt when the lists cannot prove them: a one-word
// query from its own list, any other from the lists' bounds on blocks of pages. A list that cannot be read
// (a database without them) is no list.
std::optional<ListedRanking> rankFromLists(db::Executor& db, const MatchQuery& query,
                                           const std::string& expression, std::int64_t limit) {
  try {
    if (const auto phrase = singlePhraseOf(expression)) {
      if (auto ranking = rankFromWordLists(db, *phrase, limit)) return ranking;
    }
    return rankFromWordBlocks(db, query, limit);
  } catch (const BareError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ListedRanking> rankMatchingPages(db::Executor& db, const MatchQuery& query,
                                               const std::string& expression, std::int64_t limit,
                                               std::chrono::milliseconds exactBudget,
                                               std::int64_t pagesPerPart) {
  if (std::optional<ListedRanking> ranking = rankFromLists(db, query, expression, limit)) return ranking;
  try {
    return ListedRanking{
        rankEveryMatch(db, query, expression, limit, RankLimits{exactBudget, pagesPerPart}), {}, true};
  } catch (const AppError& error) {
    if (error.name() != kSearchTimeoutName) throw;
  }
  return std::nullopt;
}

std::vector<SearchHit> searchFullText(db::Executor& db, std::string_view query, std::int64_t limit,
                                      std::chrono::milliseconds exactBudget, std::int64_t pagesPerPart) {
  if (limit < 1 || limit > kMaxSearchLimit) throw AppError("The search limit must be between 1 and 10,000.");
  const MatchQuery read = readMatchQuery(query);
  const std::string expression = matchExpression(read);
  if (expression.empty()) return {};
  std::optional<ListedRanking> ranking =
      rankMatchingPages(db, read, expression, limit, exactBudget, pagesPerPart);
  if (!ranking) return hitsAmongNewestPages(db, expression, limit);
  if (ranking->snippetPhrase.empty()) ranking->snippetPhrase = cheapExpressionFor(db, read, ranking->pages);
  return hitsOfPages(db, expression, ranking->snippetPhrase, ranking->pages);
}

}  // namespace quorvel::library
