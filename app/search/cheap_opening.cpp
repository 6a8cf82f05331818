// Writing a query's long prefixes as their listed tokens.
#include "app/search/cheap_opening.h"

#include <algorithm>

#include "app/base/unicode_text.h"

namespace quorvel::library {

// `ownLists` must hold one entry per piece, groups first and then exclusions, because `piece`
// walks it by position across both loops.
OpenedQuery openQuery(const MatchQuery& query, const std::vector<std::optional<BlockList>>& ownLists) {
  OpenedQuery opened;
  std::size_t piece = 0;
  auto alternatives = [&](const MatchPiece& item, int scoredIndex) {
    const std::optional<BlockList>& own = ownLists[piece++];
    std::vector<std::string> phrases;
    if (item.prefix && own && !own->tokens.empty()) {
      for (const std::string& token : own->tokens) phrases.push_back(quotedPhrase(token));
      // The expression is only good for pages that every list used covers, so lists up to 900 and
      // 700 give 700; with no list used it stays at the maximum and bounds nothing.
      opened.watermark = std::min(opened.watermark, own->watermark);
    } else {
      phrases.push_back(item.phrase);
      // A short prefix or a plain phrase left as typed doesn't count against `cheap`.
      if (isLongPrefix(item)) opened.cheap = false;
    }
    std::string written;
    for (const std::string& phrase : phrases) {
      written += (written.empty() ? "" : " OR ") + phrase;
      // A first piece written as three tokens followed by a plain one gives 0, 0, 0, 1, which lets
      // countsArgument count the tokens as one piece.
      opened.pieceOfPhrase.push_back(scoredIndex);
      opened.phrases.push_back(phrase);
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
    // AND binds tighter than OR in FTS5, so without parentheses `a OR b AND c` would let `a` match
    // alone.
    opened.expression += count > 1 ? "(" + written + ")" : written;
  }
  for (const MatchPiece& item : query.excluded) {
    const auto [text, phrases] = alternatives(item, -1);
    opened.expression = "(" + opened.expression + ") NOT " + (phrases > 1 ? "(" + text + ")" : text);
  }
  return opened;
}

CheapOpening openListedPrefixes(db::Executor& db, const MatchQuery& query) {
  std::vector<std::optional<BlockList>> ownLists;  // of the long prefixes only: the others open cheaply
  auto listOf = [&](const MatchPiece& piece) {
    // Pieces without a list still push an empty entry, which keeps the positions openQuery reads
    // in step.
    ownLists.push_back(isLongPrefix(piece) ? readBlockList(db, lowerAscii(piece.phrase)) : std::nullopt);
  };
  for (const auto& group : query.groups) {
    for (const MatchPiece& piece : group) listOf(piece);
  }
  for (const MatchPiece& piece : query.excluded) listOf(piece);
  OpenedQuery opened = openQuery(query, ownLists);
  return CheapOpening{std::move(opened.expression), opened.watermark, std::move(opened.pieceOfPhrase),
                      std::move(opened.phrases), opened.cheap};
}

std::optional<CheapOpening> openCheaply(db::Executor& db, const MatchQuery& query) {
  CheapOpening opening = openListedPrefixes(db, query);
  // One unlisted long prefix rejects the whole opening here, while rankInParts takes the mixed
  // form from openListedPrefixes.
  if (!opening.everyPrefixListed) return std::nullopt;
  return opening;
}

}  // namespace quorvel::library
