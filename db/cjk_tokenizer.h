// The full-text tokenizer "quorvel_cjk": the tokens of unicode61 (with the arguments it is given) for all
// text outside the CJK scripts, and for every run of Han, Hiragana, Katakana or Hangul each character with
// the overlapping pair it starts, so words of any length inside unbroken Chinese, Japanese or Korean text can
// be found. A word ending in up to two '+' or '#' characters keeps them (C++, C#, F#), in text and queries
// alike. Byte offsets point at the characters each token came from, so snippet() and highlight() mark
// exactly what matched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct fts5_api;

namespace quorvel::db {

inline constexpr const char* kCjkTokenizerName = "quorvel_cjk";

// The connection's FTS5 interface, through which tokenizers are registered and found; null without FTS5.
fts5_api* fts5ApiOf(sqlite3* connection);

// Registers the tokenizer on one connection; every connection that reads or writes paper_text_fts needs it.
// Returns an SQLite result code.
int registerCjkTokenizer(sqlite3* connection);

// How the index's tokenizer reads `text` as a query word: how many tokens it yields, and whether the last
// of them may stand as a word prefix. Only a token of at least two characters outside the CJK scripts may:
// a one-letter prefix matches nearly every page, a CJK character is already a word on its own, and a token
// ending in '+' or '#' (C++, C#) names exactly one thing. Safe from any thread.
struct QueryWordTokens {
  std::size_t count = 0;
  bool lastCanBePrefix = false;
};
QueryWordTokens readQueryWord(std::string_view text);

// The tokens the index's tokenizer finds in `text` read as a query (folded as the index folds them; unbroken
// CJK text as its pairs and its last character). Safe from any thread.
std::vector<std::string> queryTokens(std::string_view text);

// Whether the index's tokenizer, reading `text` as a query word, yields at least one token. A word of
// punctuation or symbols only yields none: as a search term it could match nothing. Safe from any thread.
bool yieldsSearchTokens(std::string_view text);

}  // namespace quorvel::db
