// The page-to-paper map: read from the page index in two statements, kept for one index state.
#include "app/search/page_papers.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "app/base/row_values.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// The database file, and the index's structure and totals records: every write to the index rewrites both.
constexpr const char* kIndexStateSql = R"sql(
SELECT (SELECT file FROM pragma_database_list WHERE name = 'main') AS file,
       hex((SELECT block FROM paper_text_fts_data WHERE id = 10)) AS structure,
       hex((SELECT block FROM paper_text_fts_data WHERE id = 1)) AS totals
)sql";

// Each paper's lowest and highest page rowid and its number of pages, from the page index alone (it holds
// the rowid): a paper whose count fills its range has consecutive rowids, as an import writes them.
constexpr const char* kPaperRangesSql = R"sql(
SELECT paper_id, min(rowid) AS first_row, max(rowid) AS last_row, count(*) AS pages
FROM paper_pages INDEXED BY paper_pages_paper_idx
GROUP BY paper_id
)sql";

// The rowids of the papers whose pages are not consecutive (pages stored later by the reader).
constexpr const char* kScatteredPagesSql = R"sql(
SELECT paper_id, rowid AS page_row
FROM paper_pages INDEXED BY paper_pages_paper_idx
WHERE paper_id IN (SELECT value FROM json_each($1))
ORDER BY paper_id, rowid
)sql";

std::string indexState(db::Executor& db) {
  const json rows = db.select(kIndexStateSql);
  if (rows.empty()) return {};
  return rows::text(rows[0], "file") + '\n' + rows::text(rows[0], "structure") + '\n' +
         rows::text(rows[0], "totals");
}

bool shareable(const std::string& state) {
  return !state.empty() && state.front() != '\n';
}

struct KeptMap {
  std::mutex mutex;
  std::mutex reading;  // one search reads a new map while the others of that state wait for it
  std::shared_ptr<const PagePapers> current;
  std::string state;
};

KeptMap& kept() {
  static KeptMap map;
  return map;
}

std::shared_ptr<const PagePapers> keptFor(const std::string& state) {
  KeptMap& map = kept();
  std::lock_guard lock(map.mutex);
  return map.current && map.state == state ? map.current : nullptr;
}

}  // namespace

std::optional<std::uint32_t> PagePapers::paperOf(std::int64_t pageRow) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), pageRow,
                                [](std::int64_t row, const Run& run) { return row < run.firstRow; });
  if (after == runs_.begin()) return std::nullopt;
  const Run& run = *std::prev(after);
  if (pageRow > run.lastRow) return std::nullopt;
  return run.paper;
}

std::optional<std::uint32_t> PagePapers::paperNamed(const std::string& paperId) const {
  const auto found = paperNamed_.find(paperId);
  if (found == paperNamed_.end()) return std::nullopt;
  return found->second;
}

std::vector<PagePapers::Run> PagePapers::runsOf(std::uint32_t paper) const {
  std::vector<Run> runs;
  if (paper >= runsOfPaper_.size()) return runs;
  for (const std::size_t at : runsOfPaper_[paper]) runs.push_back(runs_[at]);
  return runs;
}

bool PagePapers::current(db::Executor& db) const {
  return indexState(db) == state_;
}

std::shared_ptr<const PagePapers> PagePapers::read(db::Executor& db, std::string state) {
  auto map = std::make_shared<PagePapers>();
  map->state_ = std::move(state);
  json scattered = json::array();
  std::unordered_map<std::string, std::uint32_t> scatteredPaper;
  for (const json& row : db.select(kPaperRangesSql)) {
    const auto paper = static_cast<std::uint32_t>(map->paperIds_.size());
    map->paperIds_.push_back(rows::text(row, "paper_id"));
    map->paperNamed_.emplace(map->paperIds_.back(), paper);
    const std::int64_t first = rows::integer(row, "first_row");
    const std::int64_t last = rows::integer(row, "last_row");
    const std::int64_t pages = rows::integer(row, "pages");
    map->mostPages_ = std::max(map->mostPages_, pages);
    if (last - first + 1 == pages) {
      map->runs_.push_back({first, last, paper});
    } else {
      scattered.push_back(map->paperIds_.back());
      scatteredPaper.emplace(map->paperIds_.back(), paper);
    }
  }
  if (!scattered.empty()) {
    std::optional<Run> run;
    for (const json& row : db.select(kScatteredPagesSql, {scattered.dump()})) {
      const auto found = scatteredPaper.find(rows::text(row, "paper_id"));
      if (found == scatteredPaper.end()) continue;
      const std::int64_t pageRow = rows::integer(row, "page_row");
      if (run && run->paper == found->second && run->lastRow + 1 == pageRow) {
        run->lastRow = pageRow;
        continue;
      }
      if (run) map->runs_.push_back(*run);
      run = Run{pageRow, pageRow, found->second};
    }
    if (run) map->runs_.push_back(*run);
  }
  std::sort(map->runs_.begin(), map->runs_.end(),
            [](const Run& a, const Run& b) { return a.firstRow < b.firstRow; });
  map->runsOfPaper_.resize(map->paperIds_.size());
  for (std::size_t at = 0; at < map->runs_.size(); ++at)
    map->runsOfPaper_[map->runs_[at].paper].push_back(at);
  return map;
}

std::shared_ptr<const PagePapers> pagePapers(db::Executor& db) {
  const std::string state = indexState(db);
  if (!shareable(state)) return PagePapers::read(db, state);
  if (auto map = keptFor(state)) return map;
  KeptMap& map = kept();
  std::lock_guard reading(map.reading);
  if (auto built = keptFor(state)) return built;  // read meanwhile by another search
  std::shared_ptr<const PagePapers> fresh = PagePapers::read(db, state);
  // A write while the map was read leaves it of no one state: it serves this search only.
  if (indexState(db) != state) return fresh;
  std::lock_guard lock(map.mutex);
  map.current = fresh;
  map.state = state;
  return fresh;
}

}  // namespace quorvel::library
