#include "db/cjk_tokenizer.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "db/chinese_script.h"
#include "db/unified_ideographs.h"

namespace quorvel::db {
namespace {

struct Tokenizer {
  fts5_tokenizer inner{};
  Fts5Tokenizer* innerInstance = nullptr;
};

constexpr int kMaxSymbolSuffix = 2;  // C++ and C#; a longer run of symbols is punctuation

struct ShiftedSink {
  void* context;
  int (*emit)(void*, int, const char*, int, int, int);
  const char* segment;  // the text unicode61 reads, so that what follows a token can be seen
  int segmentLength;
  int shift;
  std::string widened;
};

bool isAsciiWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// How many '+' and '#' characters end the word whose token stops at `end`: names such as C++, C# and F#
// are words of their own, while "a+b", "n+1" and "#define" keep splitting as unicode61 splits them. A token
// that starts with a digit never takes them ("1+").
int symbolSuffixLength(const char* token, int tokenLength, const char* segment, int segmentLength, int end) {
  if (tokenLength == 0 || (token[0] >= '0' && token[0] <= '9')) return 0;
  int run = 0;
  while (end + run < segmentLength && run < kMaxSymbolSuffix + 1 &&
         (segment[end + run] == '+' || segment[end + run] == '#')) {
    ++run;
  }
  if (run == 0 || run > kMaxSymbolSuffix) return 0;
  if (end + run < segmentLength && isAsciiWordByte(static_cast<unsigned char>(segment[end + run]))) return 0;
  return run;
}

int forwardShifted(void* sinkPointer, int flags, const char* token, int tokenLength, int start, int end) {
  auto* sink = static_cast<ShiftedSink*>(sinkPointer);
  const int suffix = symbolSuffixLength(token, tokenLength, sink->segment, sink->segmentLength, end);
  if (suffix > 0) {
    sink->widened.assign(token, static_cast<std::size_t>(tokenLength));
    sink->widened.append(sink->segment + end, static_cast<std::size_t>(suffix));
    return sink->emit(sink->context, flags, sink->widened.data(), static_cast<int>(sink->widened.size()),
                      start + sink->shift, end + suffix + sink->shift);
  }
  return sink->emit(sink->context, flags, token, tokenLength, start + sink->shift, end + sink->shift);
}

int create(void* apiPointer, const char** arguments, int argumentCount, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(apiPointer);
  auto tokenizer = std::make_unique<Tokenizer>();
  void* innerUserData = nullptr;
  int rc = api->xFindTokenizer(api, "unicode61", &innerUserData, &tokenizer->inner);
  if (rc != SQLITE_OK) return rc;
  rc = tokenizer->inner.xCreate(innerUserData, arguments, argumentCount, &tokenizer->innerInstance);
  if (rc != SQLITE_OK) return rc;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

void destroy(Fts5Tokenizer* instance) {
  std::unique_ptr<Tokenizer> tokenizer(reinterpret_cast<Tokenizer*>(instance));
  if (tokenizer->innerInstance != nullptr) tokenizer->inner.xDelete(tokenizer->innerInstance);
}

int tokenize(Fts5Tokenizer* instance, void* context, int flags, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<Tokenizer*>(instance);

  // Text between CJK runs goes to unicode61 unchanged, with its offsets moved to this text's positions.
  auto passThrough = [&](int from, int to) {
    if (to <= from) return SQLITE_OK;
    ShiftedSink sink{context, emit, text + from, to - from, from, {}};
    return tokenizer->inner.xTokenize(tokenizer->innerInstance, &sink, flags, text + from, to - from,
                                      forwardShifted);
  };
  // A run of CJK characters is indexed as every character on its own position, with the pair it starts
  // colocated on the same position: one-character words are found anywhere in a run, and a word of two or
  // more characters is the phrase of its pairs. The single character comes first so that snippet() and
  // highlight(), which take each position's offsets from its first token, mark exactly the matched
  // characters. A query needs no alternatives: it is written as its pairs followed by its last character
  // (which also ends the marked text at the right place), or as one character when the run has only one.
  //
  // Han characters, and the radicals some PDFs' fonts give for them (⼯ for 工), are read in their
  // Simplified form (chinese_script.h), so either script finds the other;
  // the offsets stay those of the characters in the text, so the marks fall on what the page says. Where a
  // character folds differently inside its word than on its own (畫 in 計畫), a page holds both forms on
  // its position, so a query of the word and one of the character alone both find it; a query is read in
  // context only.
  //
  // snippet() and highlight() read only each position's first token and its offsets: they are given the
  // characters as they stand, one token a position, with nothing folded.
  const bool query = (flags & FTS5_TOKENIZE_QUERY) != 0;
  const bool marking = (flags & FTS5_TOKENIZE_AUX) != 0;
  std::vector<int> starts;
  std::vector<char32_t> characters;
  std::vector<FoldedCharacter> folded;
  char token[8];
  auto emitRun = [&](int runEnd) {
    const std::size_t count = starts.size();
    auto endOf = [&](std::size_t k) { return k + 1 < count ? starts[k + 1] : runEnd; };
    if (marking) {
      int rc = SQLITE_OK;
      for (std::size_t k = 0; rc == SQLITE_OK && k < count; ++k)
        rc = emit(context, 0, text + starts[k], endOf(k) - starts[k], starts[k], endOf(k));
      starts.clear();
      characters.clear();
      return rc;
    }
    foldToSimplified(characters, folded);
    // A character its folding keeps is read from the text itself, as most of a Simplified page is.
    auto encode = [&](char32_t c, int at) {
      if (c < 0x10000) {
        token[at] = static_cast<char>(0xE0 | (c >> 12));
        token[at + 1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        token[at + 2] = static_cast<char>(0x80 | (c & 0x3F));
        return at + 3;
      }
      token[at] = static_cast<char>(0xF0 | (c >> 18));
      token[at + 1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      token[at + 2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      token[at + 3] = static_cast<char>(0x80 | (c & 0x3F));
      return at + 4;
    };
    auto single = [&](char32_t character, std::size_t k, int tokenFlags) {
      if (character == characters[k])
        return emit(context, tokenFlags, text + starts[k], endOf(k) - starts[k], starts[k], endOf(k));
      return emit(context, tokenFlags, token, encode(character, 0), starts[k], endOf(k));
    };
    auto pair = [&](char32_t first, char32_t second, std::size_t k, int tokenFlags) {
      if (first == characters[k] && second == characters[k + 1])
        return emit(context, tokenFlags, text + starts[k], endOf(k + 1) - starts[k], starts[k], endOf(k + 1));
      return emit(context, tokenFlags, token, encode(second, encode(first, 0)), starts[k], endOf(k + 1));
    };
    int rc = SQLITE_OK;
    if (query) {
      for (std::size_t k = 0; rc == SQLITE_OK && k + 1 < count; ++k)
        rc = pair(folded[k].inContext, folded[k + 1].inContext, k, 0);
      if (rc == SQLITE_OK) rc = single(folded[count - 1].inContext, count - 1, 0);
    } else {
      for (std::size_t k = 0; rc == SQLITE_OK && k < count; ++k) {
        const FoldedCharacter& here = folded[k];
        rc = single(here.inContext, k, 0);
        if (rc == SQLITE_OK && here.alone != here.inContext) rc = single(here.alone, k, FTS5_TOKEN_COLOCATED);
        if (rc != SQLITE_OK || k + 1 == count) continue;
        const FoldedCharacter& next = folded[k + 1];
        rc = pair(here.inContext, next.inContext, k, FTS5_TOKEN_COLOCATED);
        if (rc == SQLITE_OK && (here.alone != here.inContext || next.alone != next.inContext))
          rc = pair(here.alone, next.alone, k, FTS5_TOKEN_COLOCATED);
      }
    }
    starts.clear();
    characters.clear();
    return rc;
  };

  // Malformed bytes are never CJK: they go to unicode61 with the text around them.
  int segmentStart = 0;
  for (const Utf8Char& c : Utf8Chars(std::string_view(text, static_cast<std::size_t>(length)))) {
    const int at = static_cast<int>(c.offset);
    if (isCjkCharacter(c.codePoint) || standsForIdeograph(c.codePoint)) {
      if (starts.empty()) {
        const int rc = passThrough(segmentStart, at);
        if (rc != SQLITE_OK) return rc;
      }
      starts.push_back(at);
      characters.push_back(c.codePoint);
    } else if (!starts.empty()) {
      const int rc = emitRun(at);
      if (rc != SQLITE_OK) return rc;
      segmentStart = at;
    }
  }
  if (!starts.empty()) return emitRun(length);
  return passThrough(segmentStart, length);
}

// The tokenizer as the index configures it, on a private in-memory connection: one per thread that asks.
class QueryTokenizer {
 public:
  QueryTokenizer() {
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK) {
      sqlite3_close(raw);
      throw std::runtime_error("unable to open an in-memory database for the tokenizer");
    }
    connection_.reset(raw);
    fts5_api* api = nullptr;
    if (registerCjkTokenizer(raw) != SQLITE_OK || (api = fts5ApiOf(raw)) == nullptr) {
      throw std::runtime_error("unable to register the full-text tokenizer");
    }
    void* userData = nullptr;
    const char* arguments[] = {"remove_diacritics", "2"};
    Fts5Tokenizer* instance = nullptr;
    if (api->xFindTokenizer(api, kCjkTokenizerName, &userData, &methods_) != SQLITE_OK ||
        methods_.xCreate(userData, arguments, 2, &instance) != SQLITE_OK) {
      throw std::runtime_error("unable to create the full-text tokenizer");
    }
    instance_ = instance;
  }
  ~QueryTokenizer() {
    if (instance_ != nullptr) methods_.xDelete(instance_);
  }
  QueryTokenizer(const QueryTokenizer&) = delete;
  QueryTokenizer& operator=(const QueryTokenizer&) = delete;

  std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> found;
    methods_.xTokenize(instance_, &found, FTS5_TOKENIZE_QUERY, text.data(), static_cast<int>(text.size()),
                       [](void* list, int, const char* token, int length, int, int) {
                         static_cast<std::vector<std::string>*>(list)->emplace_back(
                             token, static_cast<std::size_t>(length));
                         return SQLITE_OK;
                       });
    return found;
  }

 private:
  struct Close {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
  };
  std::unique_ptr<sqlite3, Close> connection_;  // owns the tokenizer's module, so it is closed last
  fts5_tokenizer methods_{};
  Fts5Tokenizer* instance_ = nullptr;
};

}  // namespace

fts5_api* fts5ApiOf(sqlite3* connection) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) return nullptr;
  sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

std::vector<std::string> queryTokens(std::string_view text) {
  thread_local QueryTokenizer tokenizer;
  return tokenizer.tokens(text);
}

QueryWordTokens readQueryWord(std::string_view text) {
  const std::vector<std::string> tokens = queryTokens(text);
  QueryWordTokens result;
  result.count = tokens.size();
  if (tokens.empty()) return result;
  const std::string& last = tokens.back();
  std::size_t characters = 0;
  bool cjk = false;
  for (const Utf8Char& c : Utf8Chars(last)) {
    cjk = cjk || isCjkCharacter(c.codePoint);
    ++characters;
  }
  const char end = last.back();
  result.lastCanBePrefix = !cjk && characters >= 2 && end != '+' && end != '#';
  return result;
}

bool yieldsSearchTokens(std::string_view text) {
  return readQueryWord(text).count > 0;
}

int registerCjkTokenizer(sqlite3* connection) {
  fts5_api* api = fts5ApiOf(connection);
  if (api == nullptr) return SQLITE_ERROR;
  fts5_tokenizer methods{create, destroy, tokenize};
  return api->xCreateTokenizer(api, kCjkTokenizerName, api, &methods, nullptr);
}

}  // namespace quorvel::db
