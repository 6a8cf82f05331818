// The query as the researcher typed it, read once into a MatchQuery: its words and phrases, prefixes,
// alternatives and exclusions, each written as quoted FTS5 phrases. Every later step of a search takes this
// value; none reads the typed text again. All knowledge of the index's query syntax lives here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::library {

inline constexpr std::size_t kMaxSearchPieces = 12;

// One word or quoted phrase of a query as the index reads it.
struct MatchPiece {
  std::string phrase;   // as the expression writes it: quoted, with '*' when its last token is a prefix
  std::string text;     // as typed, without the quotes
  bool prefix = false;  // the phrase ends in '*'
};

// A query as the search box reads it: every group must match (AND), a group by any of its alternatives
// (OR), and pages holding an excluded piece are left out. The expression names the pieces' phrases in this
// order (the groups', then the exclusions'), which is the order FTS5 numbers them in.
struct MatchQuery {
  std::vector<std::vector<MatchPiece>> groups;
  std::vector<MatchPiece> excluded;
};

// The query read as buildFullTextMatchExpression reads it; no groups when nothing searchable is left.
MatchQuery readMatchQuery(std::string_view query);
// The FTS5 expression of a read query ("" without groups).
std::string matchExpression(const MatchQuery& query);
// Whether ranking every match orders the query by its one phrase's weight: a phrase of several tokens and
// nothing else, whose pages are costly to count. The order is bm25()'s; the hits' ranks are the negated
// weight.
bool ranksByPhraseWeight(const MatchQuery& query);

// The FTS5 expression for a researcher's query. What the search box understands:
//   words            every word must be on the page; a word's last token is a prefix when it has at least two
//                    characters outside the CJK scripts and does not end in '+' or '#' (db::readQueryWord);
//   "exact phrase"   the words in this order, none of them a prefix (an unclosed quote runs to the end);
//   -word, -"phrase" pages holding it are left out (alone, exclusions select nothing);
//   a OR b           either of the words or phrases on both sides of OR (upper case; elsewhere a word).
// Everything else is literal text: each word or phrase is written as one quoted FTS5 phrase (inner double
// quotes doubled), so nothing typed is ever FTS5 syntax. Control characters count as white space; a word
// or phrase in which the index finds no token is skipped; at most the first 12 words and phrases count.
// Empty when nothing searchable is left. All knowledge of the index's query syntax lives here.
std::string buildFullTextMatchExpression(std::string_view query);

// The text as one quoted FTS5 phrase, inner double quotes doubled: never FTS5 syntax.
std::string quotedPhrase(std::string_view text);

}  // namespace quorvel::library
