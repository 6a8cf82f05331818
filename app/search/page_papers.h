// Which paper each indexed page belongs to, in memory: a search that groups its pages by paper looks each
// page's rowid up here instead of reading the page's row, which for a broad query is most of the cost. One
// map is kept per database file and index state (the records FTS5 rewrites with every write), so a map is
// only ever used for the pages it was read from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

class PagePapers {
 public:
  // Consecutive page rowids of one paper.
  struct Run {
    std::int64_t firstRow = 0;
    std::int64_t lastRow = 0;
    std::uint32_t paper = 0;
  };

  // The paper holding the page, or nullopt for a rowid no page had when the map was read.
  std::optional<std::uint32_t> paperOf(std::int64_t pageRow) const;
  // The paper by its id, or nullopt when it has no indexed page.
  std::optional<std::uint32_t> paperNamed(const std::string& paperId) const;
  const std::string& paperId(std::uint32_t paper) const { return paperIds_[paper]; }
  std::size_t paperCount() const { return paperIds_.size(); }
  // The paper's pages as runs of rowids, lowest first.
  std::vector<Run> runsOf(std::uint32_t paper) const;
  // The most pages any one paper has: a query on n pages is on at least n / mostPages() papers.
  std::int64_t mostPages() const { return mostPages_; }

  // Whether the index is still in the state the map was read from.
  bool current(db::Executor& db) const;

  // Reads the map for the index as it is now (two reads: every paper's rowid range from the page index,
  // then the rowids of the few papers whose pages are not consecutive).
  static std::shared_ptr<const PagePapers> read(db::Executor& db, std::string state);

 private:
  std::string state_;
  std::vector<std::string> paperIds_;
  std::unordered_map<std::string, std::uint32_t> paperNamed_;
  std::vector<Run> runs_;                              // by firstRow
  std::vector<std::vector<std::size_t>> runsOfPaper_;  // indexes into runs_
  std::int64_t mostPages_ = 0;
};

// The map for the index as `db` sees it now: the one kept when the index has not changed since, else read
// again and kept (a database without a file of its own is read each time). Safe from any thread.
std::shared_ptr<const PagePapers> pagePapers(db::Executor& db);

}  // namespace quorvel::library
