// The full-text tokenizer "quorvel_cjk": the tokens of unicode61 (with the arguments it is given) for all
// text outside the CJK scripts, and overlapping two-character tokens for every run of Han, Hiragana, Katakana
// or Hangul, so words inside unbroken Chinese, Japanese or Korean text can be found. Byte offsets point at
// the characters each token came from, so snippet() and highlight() mark exactly what matched.
#pragma once

struct sqlite3;

namespace quorvel::db {

inline constexpr const char* kCjkTokenizerName = "quorvel_cjk";

// Registers the tokenizer on one connection; every connection that reads or writes paper_text_fts needs it.
// Returns an SQLite result code.
int registerCjkTokenizer(sqlite3* connection);

}  // namespace quorvel::db
