#include "db/search_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "db/cjk_tokenizer.h"
#include "db/page_lengths.h"

namespace quorvel::db {
namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

// What one registration of the function knows: its connection, and whether it estimates page counts.
struct RankFunction {
  sqlite3* connection = nullptr;
  bool estimate = false;
  bool weightOnly = false;   // every idf 1: nothing is counted
  bool givenCounts = false;  // the statement gives each phrase's page count
};

// One phrase's position list on the current row, started at its first instance (column -1: none).
struct PhraseWalk {
  Fts5PhraseIter iterator{};
  int column = -1;
  int offset = 0;
};

// What the function keeps for one run of a statement: the inverse document frequency of each phrase, the
// average page length in tokens, the k best scores so far (as positive BM25, smallest on top), and the last
// row answered, because SQLite may evaluate the same call twice for one row (in WHERE and in the result).
struct RankState {
  std::vector<double> idf;
  double averageLength = 0;
  std::size_t k = 0;
  std::priority_queue<double, std::vector<double>, std::greater<>> best;
  std::vector<int> into;              // the phrase each phrase's instances count as (itself but for tokens)
  std::vector<double> columnWeights;  // the statement's, read once: they are the same for every row
  std::vector<double> frequency;      // of the row being answered, kept to spare an allocation per row
  std::vector<int> instances;
  std::vector<PhraseWalk> walks;       // each phrase's position list on the row, from its first instance
  std::vector<double> mostWeightFrom;  // by column: the highest weight of that column or any after it
  PageLengths lengths;
  bool walkLengths = false;
  bool boundFromBytes = false;
  sqlite3_int64 lastRowid = 0;
  double lastAnswer = 0;
  bool answered = false;
};

struct PhraseCount {
  sqlite3_int64 pages = 0;
  sqlite3_int64 limit = 0;  // 0: count every page
  sqlite3_int64 firstRowid = 0;
  sqlite3_int64 lastRowid = 0;
};

int countPage(const Fts5ExtensionApi* api, Fts5Context* context, void* state) {
  auto* count = static_cast<PhraseCount*>(state);
  const sqlite3_int64 rowid = api->xRowid(context);
  if (count->pages == 0) count->firstRowid = rowid;
  count->lastRowid = rowid;
  return ++count->pages == count->limit ? SQLITE_DONE : SQLITE_OK;
}

// The pages holding the phrase: exact below the limit, else the limit scaled by the share of the rowid range
// (from the first page counted to the row being ranked, the newest match when ranked newest first) that the
// counted pages covered.
double pagesWithPhrase(const PhraseCount& count, sqlite3_int64 rankedRowid, sqlite3_int64 rowCount) {
  if (count.limit == 0 || count.pages < count.limit) return static_cast<double>(count.pages);
  const double counted = static_cast<double>(std::llabs(count.lastRowid - count.firstRowid)) + 1.0;
  const double whole =
      std::max(counted, static_cast<double>(std::llabs(rankedRowid - count.firstRowid)) + 1.0);
  const double estimate = static_cast<double>(count.pages) * whole / counted;
  return std::clamp(estimate, static_cast<double>(count.pages), static_cast<double>(rowCount));
}

// Page counts as the statement gives them: one entry a phrase, separated by spaces. A number is the
// phrase's count; "=i" makes the phrase's instances count as those of the earlier phrase i (one token of a
// prefix written as its tokens), which then stands for them all; anything else (or nothing) is counted.
struct GivenCounts {
  std::vector<double> pages;  // -1 where counted
  std::vector<int> into;      // -1 where the phrase stands for itself
};

GivenCounts givenPageCounts(sqlite3_value* text) {
  GivenCounts given;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(text));
  for (const char* at = bytes != nullptr ? bytes : ""; *at != '\0';) {
    char* end = nullptr;
    int into = -1;
    double count = -1.0;
    if (*at == '=') {
      const long lead = std::strtol(at + 1, &end, 10);
      if (end != at + 1 && lead >= 0 && lead < static_cast<long>(given.pages.size())) {
        into = static_cast<int>(lead);
      }
    } else {
      count = std::strtod(at, &end);
      if (end == at) count = -1.0;
    }
    given.pages.push_back(count);
    given.into.push_back(into);
    while (*at != '\0' && *at != ' ') ++at;
    while (*at == ' ') ++at;
  }
  return given;
}

int readStatistics(const Fts5ExtensionApi* api, Fts5Context* context, RankState& state,
                   const RankFunction& function, const GivenCounts& given) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(context, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(context, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  state.averageLength = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 0.0;
  const int phrases = api->xPhraseCount(context);
  state.idf.assign(static_cast<std::size_t>(phrases), 1.0);
  state.into.resize(static_cast<std::size_t>(phrases));
  state.walks.resize(static_cast<std::size_t>(phrases));
  for (int phrase = 0; phrase < phrases; ++phrase) {
    const auto at = static_cast<std::size_t>(phrase);
    state.into[at] = phrase;
    // A token counted as an earlier phrase adds nothing of its own: its instances are that phrase's.
    if (at < given.into.size() && given.into[at] >= 0 &&
        state.into[static_cast<std::size_t>(given.into[at])] == given.into[at]) {
      state.into[at] = given.into[at];
      state.idf[at] = 0.0;
    }
  }
  for (int phrase = 0; phrase < phrases && !function.weightOnly; ++phrase) {
    const auto at = static_cast<std::size_t>(phrase);
    if (state.into[at] != phrase) continue;
    if (at < given.pages.size() && given.pages[at] >= 0.0) {
      state.idf[at] = bm25Idf(rows, given.pages[at]);
      continue;
    }
    PhraseCount count;
    count.limit = function.estimate ? kEstimatedPhraseCount : 0;
    rc = api->xQueryPhrase(context, phrase, &count, countPage);
    if (rc != SQLITE_OK) return rc;
    state.idf[static_cast<std::size_t>(phrase)] =
        bm25Idf(rows, pagesWithPhrase(count, api->xRowid(context), rows));
  }
  return SQLITE_OK;
}

void deleteState(void* state) {
  std::unique_ptr<RankState> owned(static_cast<RankState*>(state));
}

double scoreOf(const RankState& state, const std::vector<double>& frequency, double length) {
  return bm25Score(state.idf.data(), frequency.data(), frequency.size(), length, state.averageLength);
}

// The probe's auxiliary function: 1 when every phrase's instances on the row, walked, are no more than one
// plus the bytes its iterator held after the first, the walk ends on the list's last byte, and the count is
// the one xInst gives; else 0.
void checkInstancesAgainstBytes(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result,
                                int /*argumentCount*/, sqlite3_value** /*arguments*/) {
  int total = 0;
  bool fits = api->xInstCount(context, &total) == SQLITE_OK;
  std::vector<int> counted(static_cast<std::size_t>(std::max(api->xPhraseCount(context), 0)), 0);
  for (int i = 0; fits && i < total; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    fits = api->xInst(context, i, &phrase, &column, &offset) == SQLITE_OK && phrase >= 0 &&
           static_cast<std::size_t>(phrase) < counted.size();
    if (fits) ++counted[static_cast<std::size_t>(phrase)];
  }
  for (std::size_t phrase = 0; fits && phrase < counted.size(); ++phrase) {
    PhraseWalk walk;
    fits = api->xPhraseFirst(context, static_cast<int>(phrase), &walk.iterator, &walk.column, &walk.offset) ==
           SQLITE_OK;
    const std::ptrdiff_t left = walk.iterator.b - walk.iterator.a;
    int instances = 0;
    for (; fits && walk.column >= 0; api->xPhraseNext(context, &walk.iterator, &walk.column, &walk.offset)) {
      ++instances;
    }
    fits = fits && left >= 0 && instances <= 1 + left && walk.iterator.a == walk.iterator.b &&
           instances == counted[phrase];
  }
  sqlite3_result_int(result, fits ? 1 : 0);
}

// Whether the bytes left in a phrase iterator bound the instances still to come, as the pre-check of
// answerRow takes them. fts5.h declares Fts5PhraseIter's two pointers but calls them private, so this is
// checked once, on a table of the probe's own with short and long gaps between instances and several
// columns: an SQLite that read them otherwise only loses the pre-check, never a page.
bool probeInstancesAgainstBytes() {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const SqliteHandle connection(raw);
  if (opened != SQLITE_OK) return false;
  fts5_api* fts5 = fts5ApiOf(raw);
  if (fts5 == nullptr || fts5->xCreateFunction(fts5, "probe_instances", nullptr, checkInstancesAgainstBytes,
                                               nullptr) != SQLITE_OK) {
    return false;
  }
  std::string spread;
  for (int i = 0; i < 40; ++i) {
    spread += i % 3 == 0 ? "x y w " : "w ";
    for (int gap = 0; gap < 150 * (i % 2); ++gap) spread += "f ";  // positions two bytes apart
  }
  const std::string setup =
      "CREATE VIRTUAL TABLE probe USING fts5(a, b, c);"
      "INSERT INTO probe VALUES ('x y x', 'z x x x', 'y');"
      "INSERT INTO probe VALUES ('', 'x', 'y z y z');"
      "INSERT INTO probe VALUES ('y', '" +
      spread + "', 'x y');";
  if (sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* prepared = nullptr;
  const int rc = sqlite3_prepare_v2(
      raw, "SELECT probe_instances(probe) FROM probe WHERE probe MATCH 'x OR z OR \"x y\" OR w*'", -1,
      &prepared, nullptr);
  const StatementHandle statement(prepared);
  if (rc != SQLITE_OK) return false;
  int rows = 0;
  bool fits = true;
  while (fits && sqlite3_step(statement.get()) == SQLITE_ROW) {
    ++rows;
    fits = sqlite3_column_int(statement.get(), 0) == 1;
  }
  return fits && rows == 3;
}

// A column's entry in a list of per-column weights; a column past the list weighs 1, as in bm25().
double weightOfColumn(const std::vector<double>& weights, int column) {
  return static_cast<std::size_t>(column) < weights.size() ? weights[static_cast<std::size_t>(column)] : 1.0;
}

// Whether an upper bound on the row's score leaves it out of the k best (the margin keeps a possible tie).
bool belowThreshold(const RankState& state, const std::vector<double>& frequency, double length) {
  if (state.best.size() < state.k) return false;
  const double threshold = state.best.top();
  return scoreOf(state, frequency, length) < threshold - 1e-12 * std::fabs(threshold);
}

// The most each phrase's instances on the row can weigh, from the bytes of its position list left after the
// first instance: every further instance takes at least one byte, and lies in the same column or a later
// one. Only where those bytes can be read so (phraseBytesBoundInstances).
void frequencyBounds(const RankState& state, std::vector<double>& frequency) {
  frequency.assign(state.idf.size(), 0.0);
  for (std::size_t phrase = 0; phrase < state.walks.size(); ++phrase) {
    const PhraseWalk& walk = state.walks[phrase];
    if (walk.column < 0) continue;
    const double weight = weightOfColumn(state.mostWeightFrom, walk.column);
    const auto left = static_cast<double>(walk.iterator.b - walk.iterator.a);
    frequency[static_cast<std::size_t>(state.into[phrase])] += weight * (1.0 + left);
  }
}

// The score of the current row, or kUnrankedScore when it provably cannot be among the k best.
int answerRow(const Fts5ExtensionApi* api, Fts5Context* context, RankState& state, double& answer) {
  const std::vector<double>& weights = state.columnWeights;
  std::vector<double>& frequency = state.frequency;
  std::vector<int>& instances = state.instances;
  int rc = SQLITE_OK;
  for (std::size_t phrase = 0; rc == SQLITE_OK && phrase < state.walks.size(); ++phrase) {
    PhraseWalk& walk = state.walks[phrase];
    walk.iterator = {};
    rc = api->xPhraseFirst(context, static_cast<int>(phrase), &walk.iterator, &walk.column, &walk.offset);
  }
  if (rc != SQLITE_OK) return rc;
  if (state.k == 0 || state.walks.empty()) {
    answer = kUnrankedScore;
    return SQLITE_OK;
  }

  // With the page's length in memory, most pages of a broad query are left out before their positions are
  // walked, which for common words is most of the cost.
  int length = -1;
  const bool lengthKnown = state.lengths.lengthInMemory(api->xRowid(context), length);
  if (lengthKnown && state.boundFromBytes && state.best.size() >= state.k) {
    frequencyBounds(state, frequency);
    if (belowThreshold(state, frequency, static_cast<double>(length))) {
      answer = kUnrankedScore;
      return SQLITE_OK;
    }
  }

  frequency.assign(state.idf.size(), 0.0);
  instances.assign(state.idf.size(), 0);
  for (std::size_t phrase = 0; phrase < state.walks.size(); ++phrase) {
    PhraseWalk& walk = state.walks[phrase];
    const auto counted = static_cast<std::size_t>(state.into[phrase]);
    for (; walk.column >= 0; api->xPhraseNext(context, &walk.iterator, &walk.column, &walk.offset)) {
      frequency[counted] += weightOfColumn(weights, walk.column);
      ++instances[counted];
    }
  }

  if (!lengthKnown) {
    // Each instance of a phrase starts on its own position, so the page holds at least as many tokens as
    // its most frequent phrase has instances; a shorter page would only score higher.
    const double shortest = static_cast<double>(*std::max_element(instances.begin(), instances.end()));
    if (belowThreshold(state, frequency, shortest)) {
      answer = kUnrankedScore;
      return SQLITE_OK;
    }
    if (!state.walkLengths || !state.lengths.lengthOf(api->xRowid(context), length)) {
      rc = api->xColumnSize(context, -1, &length);
      if (rc != SQLITE_OK) return rc;
    }
  }
  const double score = scoreOf(state, frequency, static_cast<double>(length));
  if (state.best.size() < state.k) {
    state.best.push(score);
  } else if (score > state.best.top()) {
    state.best.pop();
    state.best.push(score);
  }
  answer = -score;
  return SQLITE_OK;
}

void rankTop(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result, int argumentCount,
             sqlite3_value** arguments) {
  const auto* function = static_cast<const RankFunction*>(api->xUserData(context));
  const int weightsFrom = function->givenCounts ? 2 : 1;  // the pages kept, and the page counts if given
  if (argumentCount < weightsFrom) {
    sqlite3_result_error(result,
                         function->givenCounts
                             ? "quorvel_bm25_counted needs the number of pages kept and the "
                               "page counts"
                             : "quorvel_bm25_top needs the number of pages kept",
                         -1);
    return;
  }
  auto* state = static_cast<RankState*>(api->xGetAuxdata(context, 0));
  if (state == nullptr) {
    auto fresh = std::make_unique<RankState>();
    fresh->k = static_cast<std::size_t>(std::max<sqlite3_int64>(0, sqlite3_value_int64(arguments[0])));
    sqlite3_int64 pages = 0;
    fresh->walkLengths =
        api->xRowCount(context, &pages) == SQLITE_OK && fresh->lengths.open(function->connection, pages);
    for (int i = weightsFrom; i < argumentCount; ++i)
      fresh->columnWeights.push_back(sqlite3_value_double(arguments[i]));
    fresh->mostWeightFrom = fresh->columnWeights;
    for (std::size_t column = fresh->mostWeightFrom.size(); column-- > 1;)
      fresh->mostWeightFrom[column - 1] =
          std::max(fresh->mostWeightFrom[column - 1], fresh->mostWeightFrom[column]);
    // Columns past the weights given weigh 1.
    if (!fresh->mostWeightFrom.empty() &&
        static_cast<int>(fresh->columnWeights.size()) < api->xColumnCount(context)) {
      for (double& weight : fresh->mostWeightFrom) weight = std::max(weight, 1.0);
    }
    fresh->boundFromBytes =
        phraseBytesBoundInstances() && std::all_of(fresh->columnWeights.begin(), fresh->columnWeights.end(),
                                                   [](double weight) { return weight >= 0.0; });
    const GivenCounts given = function->givenCounts ? givenPageCounts(arguments[1]) : GivenCounts{};
    int rc = readStatistics(api, context, *fresh, *function, given);
    if (rc == SQLITE_OK) {
      state = fresh.get();
      rc = api->xSetAuxdata(context, fresh.release(), deleteState);
    }
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
  }
  const sqlite3_int64 rowid = api->xRowid(context);
  if (!state->answered || state->lastRowid != rowid) {
    const int rc = answerRow(api, context, *state, state->lastAnswer);
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
    state->lastRowid = rowid;
    state->answered = true;
  }
  sqlite3_result_double(result, state->lastAnswer);
}

// What quorvel_page_weights and quorvel_phrase_weight keep for one run of a statement: the length walk.
struct WeightState {
  PageLengths lengths;
  bool walkLengths = false;
};

// The current page's length in tokens, read by the walk where the statement's function can keep one.
int pageLength(const Fts5ExtensionApi* api, Fts5Context* context, int& length) {
  auto* state = static_cast<WeightState*>(api->xGetAuxdata(context, 0));
  if (state == nullptr) {
    auto fresh = std::make_unique<WeightState>();
    const auto* function = static_cast<const RankFunction*>(api->xUserData(context));
    sqlite3_int64 pages = 0;
    fresh->walkLengths = function != nullptr && api->xRowCount(context, &pages) == SQLITE_OK &&
                         fresh->lengths.open(function->connection, pages);
    state = fresh.get();
    const int rc = api->xSetAuxdata(context, fresh.release(), [](void* owned) {
      std::unique_ptr<WeightState> deleted(static_cast<WeightState*>(owned));
    });
    if (rc != SQLITE_OK) return rc;
  }
  if (state->walkLengths && state->lengths.lengthOf(api->xRowid(context), length)) return SQLITE_OK;
  return api->xColumnSize(context, -1, &length);
}

// The phrase's instances on the current page, each counted with its column's weight.
int weightedFrequency(const Fts5ExtensionApi* api, Fts5Context* context, int phrase, int weightCount,
                      sqlite3_value** weights, double& frequency) {
  frequency = 0;
  Fts5PhraseIter iterator{};
  int column = 0;
  int offset = 0;
  int rc = api->xPhraseFirst(context, phrase, &iterator, &column, &offset);
  for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(context, &iterator, &column, &offset)) {
    frequency += column < weightCount ? sqlite3_value_double(weights[column]) : 1.0;
  }
  return rc;
}

// The current page's length and weighted phrase frequencies, read as answerRow reads them.
void pageWeights(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result,
                 int argumentCount, sqlite3_value** arguments) {
  int length = 0;
  int rc = pageLength(api, context, length);
  std::string text = std::to_string(length);
  const int phrases = api->xPhraseCount(context);
  for (int phrase = 0; rc == SQLITE_OK && phrase < phrases; ++phrase) {
    double frequency = 0;
    rc = weightedFrequency(api, context, phrase, argumentCount, arguments, frequency);
    char number[32];
    std::snprintf(number, sizeof number, " %.17g", frequency);
    text += number;
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  sqlite3_result_text(result, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void phraseWeight(const Fts5ExtensionApi* api, Fts5Context* context, sqlite3_context* result,
                  int argumentCount, sqlite3_value** arguments) {
  if (argumentCount < 1 || api->xPhraseCount(context) < 1) {
    sqlite3_result_error(result, "quorvel_phrase_weight needs the average page length and a phrase", -1);
    return;
  }
  int length = 0;
  double frequency = 0;
  int rc = pageLength(api, context, length);
  if (rc == SQLITE_OK) rc = weightedFrequency(api, context, 0, argumentCount - 1, arguments + 1, frequency);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(result, rc);
    return;
  }
  const double one = 1.0;
  sqlite3_result_double(result, bm25Score(&one, &frequency, 1, static_cast<double>(length),
                                          sqlite3_value_double(arguments[0])));
}

}  // namespace

bool phraseBytesBoundInstances() {
  static const bool fits = probeInstancesAgainstBytes();
  return fits;
}

double bm25Idf(long long rows, double pages) {
  const double idf = std::log((static_cast<double>(rows) - pages + 0.5) / (pages + 0.5));
  return idf > 0.0 ? idf : 1e-6;  // as bm25() floors it
}

double bm25Score(const double* idf, const double* frequency, std::size_t phrases, double length,
                 double averageLength) {
  const double lengthFactor = averageLength > 0 ? kB * length / averageLength : kB;
  double score = 0.0;
  for (std::size_t phrase = 0; phrase < phrases; ++phrase) {
    score += idf[phrase] *
             ((frequency[phrase] * (kK1 + 1.0)) / (frequency[phrase] + kK1 * (1.0 - kB + lengthFactor)));
  }
  return score;
}

int registerSearchRank(sqlite3* connection) {
  fts5_api* api = fts5ApiOf(connection);
  if (api == nullptr) return SQLITE_ERROR;
  auto exact = std::make_unique<RankFunction>(RankFunction{connection, false, false});
  auto estimating = std::make_unique<RankFunction>(RankFunction{connection, true, false});
  auto weighing = std::make_unique<RankFunction>(RankFunction{connection, false, true});
  auto counted = std::make_unique<RankFunction>(RankFunction{connection, false, false, true});
  auto destroy = [](void* function) {
    std::unique_ptr<RankFunction> owned(static_cast<RankFunction*>(function));
  };
  int rc = api->xCreateFunction(api, kSearchRankFunction, exact.get(), rankTop, destroy);
  if (rc != SQLITE_OK) return rc;
  exact.release();
  rc = api->xCreateFunction(api, kEstimatedRankFunction, estimating.get(), rankTop, destroy);
  if (rc != SQLITE_OK) return rc;
  RankFunction* owner = estimating.release();  // lives as long as the connection, as these two do
  rc = api->xCreateFunction(api, kWeightRankFunction, weighing.get(), rankTop, destroy);
  if (rc != SQLITE_OK) return rc;
  weighing.release();
  rc = api->xCreateFunction(api, kCountedRankFunction, counted.get(), rankTop, destroy);
  if (rc != SQLITE_OK) return rc;
  counted.release();
  rc = api->xCreateFunction(api, kPageWeightsFunction, owner, pageWeights, nullptr);
  if (rc != SQLITE_OK) return rc;
  return api->xCreateFunction(api, kPhraseWeightFunction, owner, phraseWeight, nullptr);
}

}  // namespace quorvel::db
