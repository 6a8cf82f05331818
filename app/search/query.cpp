// Reading a typed query into words, phrases, alternatives and exclusions, and writing it as an FTS5
// expression in which nothing typed is ever syntax.
#include "app/search/query.h"

#include "app/base/unicode_text.h"
#include "db/cjk_tokenizer.h"

namespace quorvel::library {

namespace {

// One thing the researcher typed: a word, or the words of a quoted phrase, possibly excluded; or "OR".
struct QueryItem {
  std::string text;
  bool phrase = false;
  bool excluded = false;
  bool orOperator = false;
};

// Splits the query into words and quoted phrases. A phrase runs from a double quote at the start of a word
// (after an optional '-') to the next double quote, or to the end of the query when none follows; anything
// glued to the closing quote is a word of its own. A double quote anywhere else is a literal character.
std::vector<QueryItem> readQueryItems(std::string_view query) {
  std::vector<QueryItem> items;
  const std::vector<std::string_view> pieces = splitOnWhiteSpace(trimWhiteSpace(query));
  std::string_view rest;
  for (std::size_t i = 0; i < pieces.size() || !rest.empty();) {
    std::string_view piece = rest.empty() ? pieces[i++] : rest;
    rest = {};
    QueryItem item;
    if (piece.size() > 1 && piece.front() == '-') {
      item.excluded = true;
      piece.remove_prefix(1);
    }
    if (piece.front() != '"') {
      item.orOperator = !item.excluded && piece == "OR";
      item.text = piece;
      items.push_back(std::move(item));
      continue;
    }
    item.phrase = true;
    piece.remove_prefix(1);
    std::size_t close = piece.find('"');
    while (close == std::string_view::npos && i < pieces.size()) {
      item.text.append(piece).push_back(' ');
      piece = pieces[i++];
      close = piece.find('"');
    }
    if (close == std::string_view::npos) {
      item.text.append(piece);
    } else {
      item.text.append(piece.substr(0, close));
      rest = piece.substr(close + 1);
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The item as one FTS5 phrase: its text quoted (inner quotes doubled), so the index's tokenizer reads it
// and no character of it is FTS5 syntax; a word's last token is a prefix where readQueryWord allows it.
// Empty when the tokenizer finds no token in it.
MatchPiece pieceOf(const QueryItem& item) {
  const db::QueryWordTokens tokens = db::readQueryWord(item.text);
  if (tokens.count == 0) return {};
  MatchPiece piece{quotedPhrase(item.text), item.text, !item.phrase && tokens.lastCanBePrefix};
  if (piece.prefix) piece.phrase += '*';
  return piece;
}

}  // namespace

std::string quotedPhrase(std::string_view text) {
  std::string phrase = "\"";
  for (const char c : text) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  return phrase + '"';
}

MatchQuery readMatchQuery(std::string_view query) {
  // Control characters (a NUL among them) separate words, as they do in indexed text.
  std::string cleaned(query);
  for (char& c : cleaned) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  // Words and phrases in which the index finds no token (a lone dash) are left out instead of emptying
  // the result; at most kMaxSearchPieces of the others count.
  struct Term {
    MatchPiece piece;
    bool excluded = false;
    bool orOperator = false;
  };
  std::vector<Term> terms;
  std::size_t kept = 0;
  for (const QueryItem& item : readQueryItems(cleaned)) {
    if (kept == kMaxSearchPieces) break;
    MatchPiece piece = pieceOf(item);
    if (piece.phrase.empty()) continue;
    if (!item.orOperator) ++kept;
    terms.push_back({std::move(piece), item.excluded, item.orOperator});
  }

  // OR joins the included terms on either side of it; anywhere else it is the word "or". Groups of
  // alternatives are joined with AND; excluded terms are taken away from the whole.
  auto included = [&](std::size_t k) {
    return k < terms.size() && !terms[k].excluded && !terms[k].orOperator;
  };
  MatchQuery read;
  bool joinNext = false;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    Term& term = terms[k];
    if (term.orOperator && k > 0 && included(k - 1) && included(k + 1)) {
      joinNext = true;
      continue;
    }
    if (term.excluded) {
      read.excluded.push_back(std::move(term.piece));
    } else if (joinNext) {
      read.groups.back().push_back(std::move(term.piece));
    } else {
      read.groups.push_back({std::move(term.piece)});
    }
    joinNext = false;
  }
  if (read.groups.empty()) read.excluded.clear();  // exclusions alone select nothing
  return read;
}

std::string matchExpression(const MatchQuery& query) {
  std::string expression;
  for (const auto& group : query.groups) {
    if (!expression.empty()) expression += " AND ";
    if (group.size() == 1) {
      expression += group.front().phrase;
      continue;
    }
    expression += '(';
    for (std::size_t k = 0; k < group.size(); ++k) expression += (k > 0 ? " OR " : "") + group[k].phrase;
    expression += ')';
  }
  if (expression.empty()) return {};
  for (const auto& piece : query.excluded) expression = "(" + expression + ") NOT " + piece.phrase;
  return expression;
}

std::string buildFullTextMatchExpression(std::string_view query) {
  return matchExpression(readMatchQuery(query));
}

bool ranksByPhraseWeight(const MatchQuery& query) {
  return query.groups.size() == 1 && query.groups.front().size() == 1 && query.excluded.empty() &&
         db::queryTokens(query.groups.front().front().text).size() > 1;
}

}  // namespace quorvel::library
