// Two statements per matrix whatever its size: the papers with their current cards, and the evidence of the
// chosen card fields for all of them (the field keys bound as one JSON array), grouped in memory.
#include "app/intelligence/matrix.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "app/base/row_values.h"
#include "common/errors.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace rows = library::rows;

// Checked in resolveMatrixColumns against the list as given, repeats included, so 41 entries are
// refused even if they name two columns between them. The message there spells out 40 and has to
// change with this value.
constexpr std::size_t kMaxColumns = 40;

// Serves as both the existence check and the layout read: no row means no such project, while a
// row without a usable layout just leads to the default columns.
constexpr const char* kProjectExists = "SELECT matrix_layout_json FROM projects WHERE id = $1";
constexpr const char* kCollectionExists = "SELECT 1 AS found FROM collections WHERE id = $1";

// The LEFT JOIN keeps papers that have no current card; their card cells come out empty. It counts
// on at most one current card per paper, since a second would give that paper a second row. The id
// at the end of the ORDER BY makes papers with equal titles come back in the same order each time.
constexpr const char* kProjectPapers = R"sql(
SELECT p.id, p.title, p.authors_json, p.year, p.venue, c.content_json
FROM project_papers s JOIN papers p ON p.id = s.paper_id
LEFT JOIN research_cards c ON c.paper_id = p.id AND c.is_current = 1
WHERE s.project_id = $1 ORDER BY p.title COLLATE NOCASE, p.id
)sql";
// Selects the same columns in the same order of rows as the project statement, so
// loadLiteratureMatrix reads the results of both with one loop. A column added to one is needed in
// all three paper statements.
constexpr const char* kCollectionPapers = R"sql(
SELECT p.id, p.title, p.authors_json, p.year, p.venue, c.content_json
FROM collection_papers s JOIN papers p ON p.id = s.paper_id
LEFT JOIN research_cards c ON c.paper_id = p.id AND c.is_current = 1
WHERE s.collection_id = $1 ORDER BY p.title COLLATE NOCASE, p.id
)sql";
// Has no link table to filter by and therefore no parameter, which is why the loader runs it
// without a bound scope id.
constexpr const char* kLibraryPapers = R"sql(
SELECT p.id, p.title, p.authors_json, p.year, p.venue, c.content_json
FROM papers p LEFT JOIN research_cards c ON c.paper_id = p.id AND c.is_current = 1
ORDER BY p.title COLLATE NOCASE, p.id
)sql";

// The items behind the cells, of the chosen card fields ($2, a JSON array of keys): verified first, then
// unverified, then edited; rowid keeps items of one millisecond in creation order.
constexpr const char* kProjectEvidence = R"sql(
SELECT e.paper_id, e.field_key, e.id, e.extraction_source, e.verification_status
FROM project_papers s JOIN evidence_items e ON e.paper_id = s.paper_id
WHERE s.project_id = $1 AND e.verification_status <> 'rejected'
  AND e.field_key IN (SELECT value FROM json_each($2))
ORDER BY e.paper_id, e.field_key,
  CASE e.verification_status WHEN 'verified' THEN 0 WHEN 'unverified' THEN 1 ELSE 2 END,
  e.page_number, e.created_at, e.rowid
)sql";
// Keeps the parameters in the places of the project statement: the scope id is $1 and the key
// array $2.
constexpr const char* kCollectionEvidence = R"sql(
SELECT e.paper_id, e.field_key, e.id, e.extraction_source, e.verification_status
FROM collection_papers s JOIN evidence_items e ON e.paper_id = s.paper_id
WHERE s.collection_id = $1 AND e.verification_status <> 'rejected'
  AND e.field_key IN (SELECT value FROM json_each($2))
ORDER BY e.paper_id, e.field_key,
  CASE e.verification_status WHEN 'verified' THEN 0 WHEN 'unverified' THEN 1 ELSE 2 END,
  e.page_number, e.created_at, e.rowid
)sql";
// Without a scope id the key array moves up to $1. The sort has to match the two scoped
// statements, because the order of a cell's evidenceIds is simply the order in which these rows
// arrive.
constexpr const char* kLibraryEvidence = R"sql(
SELECT e.paper_id, e.field_key, e.id, e.extraction_source, e.verification_status
FROM evidence_items e
WHERE e.verification_status <> 'rejected' AND e.field_key IN (SELECT value FROM json_each($1))
ORDER BY e.paper_id, e.field_key,
  CASE e.verification_status WHEN 'verified' THEN 0 WHEN 'unverified' THEN 1 ELSE 2 END,
  e.page_number, e.created_at, e.rowid
)sql";
// One paper's items with what an export lists of them.
constexpr const char* kPaperEvidenceDetails = R"sql(
SELECT e.field_key, e.extraction_source, e.verification_status, e.page_number, e.snippet, e.claim
FROM evidence_items e
WHERE e.paper_id = $1 AND e.verification_status <> 'rejected'
  AND e.field_key IN (SELECT value FROM json_each($2))
ORDER BY CASE e.verification_status WHEN 'verified' THEN 0 WHEN 'unverified' THEN 1 ELSE 2 END,
  e.page_number, e.created_at, e.rowid
)sql";

// The kind decides whether cardKeysOf asks for evidence, but loadLiteratureMatrix picks the four
// metadata columns by key and treats every other key as a card field. A new metadata column
// therefore needs its own branch there as well as an entry here. For card entries the key is also
// the name looked up in the card's JSON and in evidence_items.field_key.
const std::vector<MatrixColumn> kColumns = {
    {"title", "metadata", "", "Title"},
    {"authors", "metadata", "", "Authors"},
    {"year", "metadata", "", "Year"},
    {"venue", "metadata", "", "Venue"},
    {"researchPurpose", "card", "scope", "Research purpose"},
    {"researchQuestions", "card", "scope", "Research questions"},
    {"hypotheses", "card", "scope", "Hypotheses"},
    {"theories", "card", "concepts", "Theories"},
    {"variables", "card", "concepts", "Variables"},
    {"existingModel", "card", "concepts", "Existing model"},
    {"methodology", "card", "method", "Methodology"},
    {"sample", "card", "method", "Sample"},
    {"context", "card", "method", "Context"},
    {"measurement", "card", "method", "Measurement"},
    {"analysisMethods", "card", "method", "Analysis methods"},
    {"keyFindings", "card", "outcomes", "Key findings"},
    {"nonSignificantFindings", "card", "outcomes", "Non-significant findings"},
    {"limitations", "card", "outcomes", "Limitations"},
    {"futureResearch", "card", "outcomes", "Future research"},
    {"contributions", "card", "outcomes", "Contributions"},
};

// Returned by resolveMatrixColumns without a check, so each key has to exist in kColumns; the
// loader dereferences the column it finds for it.
const std::vector<std::string> kDefaultColumns = {"title",    "authors",     "year",   "researchQuestions",
                                                  "theories", "methodology", "sample", "keyFindings"};

// 0 project, 1 collection, 2 Library.
int scopeIndex(const MatrixScope& scope) {
  // Tests whether an id is present, not what it holds: an empty string still selects the project
  // or the collection, and the lookup in resolveMatrixColumns then decides whether it exists.
  if (scope.projectId && scope.collectionId) {
    throw AppError("A literature matrix is made of a project or a collection, not both.");
  }
  return scope.projectId ? 0 : scope.collectionId ? 1 : 2;
}

// The id to bind as $1 of a scoped statement. The null for the Library is not bound by the loader,
// which takes its own branch for that scope.
json scopeValue(const MatrixScope& scope) {
  if (scope.projectId) return *scope.projectId;
  if (scope.collectionId) return *scope.collectionId;
  return nullptr;
}

// Joins the stored array with semicolons and passes over entries that are not strings: ["Ann", 7,
// "Bo"] becomes "Ann; Bo". Text that does not parse, or parses to something other than an array,
// gives an empty cell instead of failing the whole matrix.
std::string authorsText(const json& row) {
  const json authors = db::parseJsonOr(rows::text(row, "authors_json", "[]"), json::array());
  std::string text;
  if (!authors.is_array()) return text;
  for (const json& author : authors) {
    if (!author.is_string()) continue;
    if (!text.empty()) text += "; ";
    text += author.get<std::string>();
  }
  return text;
}

// A field that is absent or holds anything but a string reads as empty, so one odd card does not
// stop the other papers from loading.
std::string cardText(const json& content, std::string_view key) {
  if (!content.is_object()) return {};
  const auto found = content.find(std::string(key));
  return found != content.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Keeps the column order and drops metadata: title, sample, year gives ["sample"]. The lookup is
// dereferenced without a null check, so the keys must already have passed resolveMatrixColumns.
json cardKeysOf(const std::vector<std::string>& columns) {
  json keys = json::array();
  for (const std::string& key : columns) {
    if (findMatrixColumn(key)->kind == "card") keys.push_back(key);
  }
  return keys;
}

}  // namespace

const std::vector<MatrixColumn>& matrixColumns() {
  return kColumns;
}

// A linear search over twenty entries. The pointer refers into kColumns, which is const for the
// life of the program, so callers may keep it; null means the key is unknown.
const MatrixColumn* findMatrixColumn(std::string_view key) {
  const auto found =
      std::find_if(kColumns.begin(), kColumns.end(), [&](const MatrixColumn& c) { return c.key == key; });
  return found == kColumns.end() ? nullptr : &*found;
}

const std::vector<std::string>& defaultMatrixColumns() {
  return kDefaultColumns;
}

// Metadata columns carry a null section instead of an empty string. The English label is left out
// here; MatrixLabels uses it for exports.
ordered_json matrixColumnsJson() {
  ordered_json list = ordered_json::array();
  for (const MatrixColumn& column : kColumns) {
    list.push_back(
        ordered_json{{"key", column.key},
                     {"kind", column.kind},
                     {"section", column.section.empty() ? ordered_json() : ordered_json(column.section)}});
  }
  return list;
}

// Settles the scope first, even when the caller names columns, so an unknown project or collection
// is reported as an error and not shown as a matrix without rows. After that the first source with
// a usable key wins: the call, the saved layout, the defaults.
std::vector<std::string> resolveMatrixColumns(db::Executor& db, const MatrixScope& scope,
                                              const std::optional<std::vector<std::string>>& columns) {
  const int index = scopeIndex(scope);
  json saved = json::array();
  if (index == 0) {
    const json found = db.select(kProjectExists, {*scope.projectId});
    if (found.empty()) throw AppError("The project no longer exists.");
    const json layout =
        db::parseJsonOr(rows::text(found.front(), "matrix_layout_json", "{}"), json::object());
    // Each level is tested before it is read, so a layout of another shape leaves the saved list
    // empty and the defaults apply.
    if (layout.is_object() && layout.contains("columns") && layout.at("columns").is_array()) {
      saved = layout.at("columns");
    }
  } else if (index == 1 && db.select(kCollectionExists, {*scope.collectionId}).empty()) {
    throw AppError("The collection is no longer in the Library.");
  }
  std::vector<std::string> chosen;
  // An empty list counts the same as no list and falls through to the saved columns.
  if (columns && !columns->empty()) {
    if (columns->size() > kMaxColumns) throw AppError("A literature matrix shows at most 40 columns.");
    std::set<std::string> seen;
    for (const std::string& key : *columns) {
      if (!isMatrixColumn(key)) throw AppError("Unknown literature matrix column: " + key);
      // The set only filters repeats; the order is that of first mention, so year, title, year
      // becomes year, title.
      if (seen.insert(key).second) chosen.push_back(key);
    }
    return chosen;
  }
  for (const json& column : saved) {
    // A stored key this version does not know is skipped, as the layout itself is read.
    if (column.is_object() && column.contains("key") && column.at("key").is_string() &&
        isMatrixColumn(column.at("key").get<std::string>())) {
      chosen.push_back(column.at("key").get<std::string>());
    }
  }
  // Also reached when a layout is stored but none of its keys is known, so a matrix always has at
  // least one column.
  return chosen.empty() ? kDefaultColumns : chosen;
}

// Builds every row and cell from the paper statement first, then runs one evidence statement and
// hands its items out to the cells through two maps, paper id to row and field key to column. The
// cells have to exist before the second step, as it indexes straight into them.
LiteratureMatrix loadLiteratureMatrix(db::Executor& db, const MatrixScope& scope,
                                      const std::optional<std::vector<std::string>>& columns) {
  LiteratureMatrix matrix;
  matrix.columns = resolveMatrixColumns(db, scope, columns);
  const int index = scopeIndex(scope);
  const char* const paperStatements[] = {kProjectPapers, kCollectionPapers, kLibraryPapers};
  const json papers =
      index == 2 ? db.select(kLibraryPapers) : db.select(paperStatements[index], {scopeValue(scope)});

  // Looked up once per column, not once per paper and column. The pointers are used unchecked
  // because resolveMatrixColumns lets through known keys alone.
  std::vector<const MatrixColumn*> columnInfo;
  for (const std::string& key : matrix.columns) columnInfo.push_back(findMatrixColumn(key));
  std::unordered_map<std::string, std::size_t> rowOf;
  matrix.rows.reserve(papers.size());
  for (const json& paper : papers) {
    MatrixRow row;
    row.paperId = rows::text(paper, "id");
    row.title = rows::text(paper, "title");
    const json content = db::parseJsonOr(rows::text(paper, "content_json", "{}"), json::object());
    row.cells.reserve(columnInfo.size());
    for (const MatrixColumn* column : columnInfo) {
      MatrixCell cell;
      if (column->key == "title") {
        cell.text = row.title;
      } else if (column->key == "authors") {
        cell.text = authorsText(paper);
      } else if (column->key == "year") {
        // A paper without a year keeps an empty text, so it is not shown as 0.
        if (const auto year = rows::optInteger(paper, "year")) cell.text = std::to_string(*year);
      } else if (column->key == "venue") {
        cell.text = rows::text(paper, "venue");
      } else {
        // Set even when the card text is empty: the flag says that evidence applies to the cell,
        // not that the card has a value.
        cell.card = true;
        cell.text = cardText(content, column->key);
      }
      row.cells.push_back(std::move(cell));
    }
    // The index is taken before the row is pushed, so it is the position the row is about to get.
    // Indexes stay valid when the vector moves its elements.
    rowOf.emplace(row.paperId, matrix.rows.size());
    matrix.rows.push_back(std::move(row));
  }

  const json cardKeys = cardKeysOf(matrix.columns);
  // Metadata columns have no evidence, so a matrix of those alone, or one without papers, skips
  // the second statement.
  if (cardKeys.empty() || matrix.rows.empty()) return matrix;
  std::unordered_map<std::string, std::size_t> cellOf;
  for (std::size_t i = 0; i < matrix.columns.size(); ++i) cellOf.emplace(matrix.columns[i], i);
  // The keys travel as one JSON text that json_each unpacks in the statement, so the SQL stays the
  // same for one card column or sixteen.
  const json items = index == 0   ? db.select(kProjectEvidence, {*scope.projectId, cardKeys.dump()})
                     : index == 1 ? db.select(kCollectionEvidence, {*scope.collectionId, cardKeys.dump()})
                                  : db.select(kLibraryEvidence, {cardKeys.dump()});
  for (const json& item : items) {
    const auto row = rowOf.find(rows::text(item, "paper_id"));
    const auto cellIndex = cellOf.find(rows::text(item, "field_key"));
    // The papers and the evidence come from two statements; an item whose paper or field has no
    // place in the rows already built is passed over, as its index would not exist.
    if (row == rowOf.end() || cellIndex == cellOf.end()) continue;
    MatrixCell& cell = matrix.rows[row->second].cells[cellIndex->second];
    const std::string status = rows::text(item, "verification_status");
    // The total also takes in edited items, which have no counter of their own: one verified, one
    // unverified and one edited give total 3, verified 1, unverified 1. Every source other than
    // "ai" counts as own, so ai and own add up to the total.
    ++cell.evidence.total;
    if (status == "verified") ++cell.evidence.verified;
    if (status == "unverified") ++cell.evidence.unverified;
    if (rows::text(item, "extraction_source") == "ai")
      ++cell.evidence.ai;
    else
      ++cell.evidence.own;
    cell.evidenceIds.push_back(rows::text(item, "id"));
  }
  return matrix;
}

// Cells become an object keyed by column, written in column order. Metadata cells carry a null
// evidence, which tells them apart from a card cell whose counts are all 0; their evidenceIds is
// an empty array.
ordered_json toJson(const LiteratureMatrix& matrix) {
  ordered_json rowsJson = ordered_json::array();
  for (const MatrixRow& row : matrix.rows) {
    ordered_json cells = ordered_json::object();
    for (std::size_t i = 0; i < matrix.columns.size(); ++i) {
      const MatrixCell& cell = row.cells[i];
      ordered_json evidence = nullptr;
      if (cell.card) {
        evidence = ordered_json{{"total", cell.evidence.total},
                                {"verified", cell.evidence.verified},
                                {"unverified", cell.evidence.unverified},
                                {"ai", cell.evidence.ai},
                                {"own", cell.evidence.own}};
      }
      cells[matrix.columns[i]] = ordered_json{
          {"text", cell.text}, {"evidence", std::move(evidence)}, {"evidenceIds", cell.evidenceIds}};
    }
    rowsJson.push_back(
        ordered_json{{"paperId", row.paperId}, {"title", row.title}, {"cells", std::move(cells)}});
  }
  return ordered_json{{"columns", matrix.columns}, {"rows", std::move(rowsJson)}};
}

// Works from the rows the matrix holds now, not from its scope, so an export that has dropped or
// reordered rows gets the evidence of just those papers, in that order. The keys must be known
// ones, as cardKeysOf relies on it.
std::vector<EvidenceDetail> loadMatrixEvidence(db::Executor& db, const LiteratureMatrix& matrix) {
  std::vector<EvidenceDetail> details;
  const json cardKeys = cardKeysOf(matrix.columns);
  if (cardKeys.empty()) return details;
  std::unordered_map<std::string, std::size_t> columnOf;
  for (std::size_t i = 0; i < matrix.columns.size(); ++i) columnOf.emplace(matrix.columns[i], i);
  const std::string keys = cardKeys.dump();
  // Paper by paper through the (paper, field) index: the rows may be any subset of their scope.
  for (const MatrixRow& row : matrix.rows) {
    // Each item is paired with its column's position, because the statement sorts by status and
    // page across all fields. With sample before theories, the arrivals theories verified, sample
    // verified, theories unverified come out as sample, theories verified, theories unverified.
    std::vector<std::pair<std::size_t, EvidenceDetail>> items;
    for (const json& item : db.select(kPaperEvidenceDetails, {row.paperId, keys})) {
      const auto column = columnOf.find(rows::text(item, "field_key"));
      if (column == columnOf.end()) continue;
      items.push_back({column->second,
                       {row.paperId, rows::text(item, "field_key"), rows::optInteger(item, "page_number"),
                        rows::text(item, "snippet"), rows::text(item, "claim"),
                        rows::text(item, "verification_status"), rows::text(item, "extraction_source")}});
    }
    // Stable: within one cell the statement's order (verified first, then by page) stays.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [column, detail] : items) details.push_back(std::move(detail));
  }
  return details;
}

}  // namespace quorvel::intelligence
