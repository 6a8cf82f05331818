// Storing the decided fields on the paper, the researcher's edits, and the bookkeeping of the background
// reading. A field the researcher edited is never overwritten, and a DOI is never held by two papers.
#include <algorithm>
#include <cmath>
#include <set>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/metadata/metadata_text.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::library {
namespace {

using metadata_detail::tidy;
using nlohmann::json;

// Both aliases are read by name: parseEdited takes `edited`, and the store and update functions
// take `sources`. An empty result means that the paper does not exist.
constexpr const char* kSelectEditedSql =
    "SELECT metadata_edited_json AS edited, metadata_source_json AS sources FROM papers WHERE id = $1";

// Ignores case, so "10.1234/ABC" and "10.1234/abc" count as one DOI. Excluding $2 lets a paper
// keep its own DOI when it is read or saved again.
constexpr const char* kDoiHolderSql =
    "SELECT id FROM papers WHERE lower(doi) = lower($1) AND doi IS NOT NULL AND trim(doi) <> '' AND id <> $2 "
    "LIMIT 1";

// Each field is written unless its flag says the researcher owns it ($8..$13).
constexpr const char* kStoreMetadataSql = R"sql(
UPDATE papers SET
  title = CASE WHEN $8 THEN title ELSE $1 END,
  authors_json = CASE WHEN $9 THEN authors_json ELSE $2 END,
  year = CASE WHEN $10 THEN year ELSE $3 END,
  venue = CASE WHEN $11 THEN venue ELSE $4 END,
  doi = CASE WHEN $12 THEN doi ELSE $5 END,
  abstract = CASE WHEN $13 THEN abstract ELSE $6 END,
  citation_metadata_json = json_set(CASE WHEN json_valid(citation_metadata_json) THEN citation_metadata_json
                                    ELSE '{}' END, '$.arxivId', $14),
  metadata_source_json = $7,
  metadata_read_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $15
)sql";

// The LEFT JOIN still gives a row for a paper without a file, so extractPaperMetadata can tell a
// deleted paper from one that has nothing to read.
constexpr const char* kSelectPaperFileSql = R"sql(
SELECT papers.id AS id, paper_files.path AS path, paper_files.filename AS filename,
       paper_files.sha256 AS sha256
FROM papers LEFT JOIN paper_files ON paper_files.paper_id = papers.id WHERE papers.id = $1 LIMIT 1
)sql";

constexpr const char* kMarkMetadataReadSql =
    "UPDATE papers SET metadata_read_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// EXISTS rather than a join lists a paper with several files once. Oldest papers come first.
constexpr const char* kAwaitingMetadataSql = R"sql(
SELECT papers.id AS id FROM papers
WHERE papers.metadata_read_at IS NULL
  AND EXISTS (SELECT 1 FROM paper_files WHERE paper_files.paper_id = papers.id
              AND paper_files.extraction_status IN ('ready', 'partial', 'ocr_required'))
ORDER BY papers.created_at LIMIT $1
)sql";

// Same condition as kAwaitingMetadataSql. Change the two together, or the count will disagree with
// the papers handed out.
constexpr const char* kCountAwaitingMetadataSql = R"sql(
SELECT count(*) AS n FROM papers
WHERE papers.metadata_read_at IS NULL
  AND EXISTS (SELECT 1 FROM paper_files WHERE paper_files.paper_id = papers.id
              AND paper_files.extraction_status IN ('ready', 'partial', 'ocr_required'))
)sql";

constexpr const char* kLoadMetadataSql = R"sql(
SELECT id, title, authors_json, year, venue, doi, abstract, citation_metadata_json, metadata_source_json,
       metadata_edited_json
FROM papers WHERE id = $1
)sql";

// Each column has a flag and a value: flag 0 keeps the column, flag 1 writes the value even when
// it is NULL, which is how a cleared field differs from one not sent. The flags mean the opposite
// of those in kStoreMetadataSql, where 1 keeps the column.
constexpr const char* kUpdateFieldsSql = R"sql(
UPDATE papers SET
  title = CASE WHEN $1 THEN $2 ELSE title END,
  authors_json = CASE WHEN $3 THEN $4 ELSE authors_json END,
  year = CASE WHEN $5 THEN $6 ELSE year END,
  venue = CASE WHEN $7 THEN $8 ELSE venue END,
  doi = CASE WHEN $9 THEN $10 ELSE doi END,
  abstract = CASE WHEN $11 THEN $12 ELSE abstract END,
  metadata_edited_json = $13,
  metadata_source_json = $14,
  updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $15
)sql";

constexpr const char* kSelectSearchFieldsSql = "SELECT authors_json, venue, doi FROM papers WHERE id = $1";

constexpr const char* kSetSearchTextSql = "UPDATE papers SET metadata_search_text = $1 WHERE id = $2";

// The line the full-text index holds for the paper's first page besides its title: the authors' names, the
// venue and the DOI.
void refreshSearchText(db::Executor& db, const std::string& paperId) {
  // The row is read back instead of taking values from the caller, because the UPDATE may have
  // kept edited columns. This must therefore run after that UPDATE, on the same executor.
  const json found = db.select(kSelectSearchFieldsSql, {paperId});
  if (found.empty()) return;
  const json& row = found.at(0);
  std::string text;
  // With exceptions turned off, malformed JSON parses to a discarded value that is not an array,
  // so the names are left out and the venue and DOI are still indexed.
  const json authors = json::parse(rows::text(row, "authors_json", "[]"), nullptr, false);
  if (authors.is_array()) {
    for (const json& author : authors) {
      if (!author.is_string()) continue;
      if (!text.empty()) text += ' ';
      text += author.get<std::string>();
    }
  }
  for (const char* key : {"venue", "doi"}) {
    const std::string value = rows::text(row, key);
    if (value.empty()) continue;
    if (!text.empty()) text += ' ';
    text += value;
  }
  db.execute(kSetSearchTextSql, {tidy(text), paperId});
}

// The keys shared by the edited list and the sources object. They must match the names given to
// `mark` in updatePaperMetadata, or a stored reading would not show the field as edited. The arXiv
// id is absent because it has no edited flag, so each store replaces it.
const char* const kFieldNames[] = {"title", "authors", "year", "venue", "doi", "abstract"};

// Needs a row from kSelectEditedSql. Malformed JSON or anything but an array gives an empty set,
// and items that are not strings are skipped.
std::set<std::string> parseEdited(const json& row) {
  std::set<std::string> edited;
  const json list = json::parse(rows::text(row, "edited", "[]"), nullptr, false);
  if (list.is_array()) {
    for (const json& item : list)
      if (item.is_string()) edited.insert(item.get<std::string>());
  }
  return edited;
}

json nullIfEmpty(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

}  // namespace

// Opens no transaction itself: the DOI check, the UPDATE and the search text are separate
// statements, so run it inside one, as extractPaperMetadata does. A missing paper writes nothing
// and returns the default outcome.
MetadataStoreOutcome storePaperMetadata(db::Executor& db, const std::string& paperId,
                                        const PaperMetadata& metadata) {
  MetadataStoreOutcome outcome;
  const json found = db.select(kSelectEditedSql, {paperId});
  if (found.empty()) return outcome;
  const std::set<std::string> edited = parseEdited(found.at(0));
  json previous = json::parse(rows::text(found.at(0), "sources", "{}"), nullptr, false);
  if (!previous.is_object()) previous = json::object();

  std::string doi = metadata.doi;
  // An edited DOI skips the lookup, since the UPDATE keeps that column and the DOI just read is
  // not written. When another paper holds the DOI, this paper's column becomes NULL and the
  // outcome tells the caller.
  if (!doi.empty() && edited.count("doi") == 0 && !db.select(kDoiHolderSql, {doi, paperId}).empty()) {
    doi.clear();
    outcome.doiDropped = true;
  }
  json sources = metadata.sourcesJson();
  if (outcome.doiDropped) sources.erase("doi");
  // A title found nowhere keeps what the paper has (the file name, or an earlier reading).
  const bool keepTitle = edited.count("title") > 0 || metadata.titleSource == "filename";
  // The title stays, so the record of where it came from must stay with it instead of becoming
  // "filename".
  if (metadata.titleSource == "filename" && previous.contains("title")) sources["title"] = previous["title"];
  // Runs after the title's source was carried over, so that an edited field reads "edited"
  // whatever was put there before.
  for (const char* field : kFieldNames) {
    if (edited.count(field) > 0) sources[field] = "edited";
  }
  json authors = json::array();
  for (const std::string& name : metadata.authors) authors.push_back(name);
  // Only edited fields and a kept title survive. Any other field is replaced even when this
  // reading found nothing: an unedited year of 2019 becomes NULL if the new reading has no year.
  // Missing authors are stored as "[]", not NULL.
  db.execute(kStoreMetadataSql,
             {metadata.title, authors.dump(), metadata.year ? json(*metadata.year) : json(nullptr),
              nullIfEmpty(metadata.venue), nullIfEmpty(doi), nullIfEmpty(metadata.abstract), sources.dump(),
              keepTitle ? 1 : 0, edited.count("authors") ? 1 : 0, edited.count("year") ? 1 : 0,
              edited.count("venue") ? 1 : 0, edited.count("doi") ? 1 : 0, edited.count("abstract") ? 1 : 0,
              nullIfEmpty(metadata.arxivId), paperId});
  refreshSearchText(db, paperId);
  return outcome;
}

// The PDF is read before the transaction opens, so a slow file does not hold it open. The edited
// list is loaded inside it, so an edit saved during the reading is still respected. The result is
// what the reading decided, which can differ from the row where a field was edited or the DOI was
// dropped. If reading throws, nothing is stored and the paper still counts as unread.
PaperMetadata extractPaperMetadata(db::Database& db, const std::string& paperId, const CancelFlag* cancel) {
  const json found = db.select(kSelectPaperFileSql, {paperId});
  if (found.empty()) throw AppError("The paper is no longer in the local Library.");
  const json& row = found.at(0);
  const std::string path = rows::text(row, "path");
  const std::string sha256 = rows::text(row, "sha256");
  if (path.empty() || sha256.empty()) throw AppError("The PDF must be fingerprinted before it can be read.");
  const pdf::MetadataSources sources = pdf::readMetadataSources(path, sha256, cancel);
  PaperMetadata metadata = decidePaperMetadata(sources, rows::text(row, "filename"));
  db.runInTransaction([&](db::Executor& tx) { storePaperMetadata(tx, paperId, metadata); });
  return metadata;
}

// Reserves nothing: a paper is returned again on the next call until storePaperMetadata or
// markMetadataRead sets its read time.
std::vector<std::string> papersAwaitingMetadata(db::Executor& db, std::int64_t limit) {
  std::vector<std::string> ids;
  for (const json& row : db.select(kAwaitingMetadataSql, {limit})) ids.push_back(rows::text(row, "id"));
  return ids;
}

std::int64_t countPapersAwaitingMetadata(db::Executor& db) {
  const json found = db.select(kCountAwaitingMetadataSql);
  return found.empty() ? 0 : rows::integer(found.at(0), "n");
}

// Takes the paper out of the waiting list without changing its fields, for instance when reading
// it threw.
void markMetadataRead(db::Executor& db, const std::string& paperId) {
  db.execute(kMarkMetadataReadSql, {paperId});
}

// Malformed JSON columns turn into an empty list or object, so the result has the same keys and
// container types for any paper that exists. A missing paper throws.
json loadPaperMetadata(db::Executor& db, const std::string& paperId) {
  const json found = db.select(kLoadMetadataSql, {paperId});
  if (found.empty()) throw AppError("The paper is no longer in the local Library.");
  const json& row = found.at(0);
  json authors = json::array();
  const json parsed = json::parse(rows::text(row, "authors_json", "[]"), nullptr, false);
  if (parsed.is_array()) {
    for (const json& item : parsed)
      if (item.is_string()) authors.push_back(item);
  }
  json sources = json::parse(rows::text(row, "metadata_source_json", "{}"), nullptr, false);
  if (!sources.is_object()) sources = json::object();
  json edited = json::parse(rows::text(row, "metadata_edited_json", "[]"), nullptr, false);
  if (!edited.is_array()) edited = json::array();
  const json citation = json::parse(rows::text(row, "citation_metadata_json", "{}"), nullptr, false);
  json arxiv = nullptr;
  // The id sits inside the citation JSON, and a reading without one stores null there, hence the
  // string check.
  if (citation.is_object() && citation.contains("arxivId") && citation["arxivId"].is_string())
    arxiv = citation["arxivId"];
  const auto year = rows::optInteger(row, "year");
  return {{"paperId", paperId},
          {"title", rows::text(row, "title")},
          {"authors", authors},
          {"year", year ? json(*year) : json(nullptr)},
          {"venue", rows::orNull(rows::optText(row, "venue"))},
          {"doi", rows::orNull(rows::optText(row, "doi"))},
          {"abstract", rows::orNull(rows::optText(row, "abstract"))},
          {"arxivId", arxiv},
          {"sources", sources},
          {"edited", edited}};
}

// An absent key leaves its field alone; null or blank text clears it, except for the title, which
// must not be empty. Every key present is marked as edited, even when cleared, so a later reading
// does not fill it again. All input is checked before the transaction starts.
void updatePaperMetadata(db::Database& db, const std::string& paperId, const json& fields) {
  if (!fields.is_object()) throw AppError("Paper details must be an object.");
  // Three results: nullopt for an absent key, an empty string for null or blank, otherwise the
  // trimmed text.
  const auto textField = [&](const char* key) -> std::optional<std::string> {
    if (!fields.contains(key)) return std::nullopt;
    const json& value = fields.at(key);
    if (value.is_null()) return std::string();
    if (!value.is_string()) throw AppError(std::string("The ") + key + " must be text.");
    return std::string(trimWhiteSpace(value.get<std::string>()));
  };
  const std::optional<std::string> title = textField("title");
  if (title && title->empty()) throw AppError("The title cannot be empty.");
  if (title && utf16Length(*title) > 1000) throw AppError("The title is too long.");

  std::optional<json> authors;
  if (fields.contains("authors")) {
    const json& value = fields.at("authors");
    if (!value.is_array()) throw AppError("Authors must be a list of names.");
    authors = json::array();
    for (const json& item : value) {
      if (!item.is_string()) throw AppError("Authors must be a list of names.");
      const std::string name = tidy(item.get<std::string>());
      // Blank names are dropped before the limit is checked. An empty list is accepted and is
      // stored as "[]".
      if (!name.empty()) authors->push_back(name);
    }
    if (authors->size() > 500) throw AppError("A paper can list at most 500 authors.");
  }

  std::optional<json> year;
  if (fields.contains("year")) {
    const json& value = fields.at("year");
    if (value.is_null() || (value.is_string() && trimWhiteSpace(value.get<std::string>()).empty())) {
      year = json(nullptr);
    } else {
      // Accepts 2019, 2019.0 and " 2019 ". A value such as 2019.5 or "c. 2019" leaves `number`
      // unset and is refused with the same message as a year out of range.
      std::optional<long long> number;
      if (value.is_number_integer()) number = value.get<long long>();
      if (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>())
        number = static_cast<long long>(value.get<double>());
      if (value.is_string()) {
        const std::string digits(trimWhiteSpace(value.get<std::string>()));
        // The cap of six digits keeps std::stoll from overflowing on a long string; the range
        // check below then refuses values such as 12345.
        if (!digits.empty() && digits.size() <= 6 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
          number = std::stoll(digits);
      }
      if (!number || *number < 1000 || *number > 2100)
        throw AppError("The year must be between 1000 and 2100.");
      year = json(*number);
    }
  }

  const std::optional<std::string> venue = textField("venue");
  std::optional<std::string> doi = textField("doi");
  if (doi && !doi->empty()) {
    // A pasted link or "doi:" prefix is the same DOI.
    for (const char* prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                               "http://dx.doi.org/", "doi:", "DOI:", "doi: ", "DOI "}) {
      if (doi->rfind(prefix, 0) == 0)
        doi = std::string(trimWhiteSpace(doi->substr(std::string_view(prefix).size())));
    }
    if (!isDoiShaped(*doi)) throw AppError("A DOI looks like 10.1234/example.");
  }
  const std::optional<std::string> abstract = textField("abstract");
  if (abstract && utf16Length(*abstract) > 20000) throw AppError("The abstract is too long.");

  db.runInTransaction([&](db::Executor& tx) {
    const json found = tx.select(kSelectEditedSql, {paperId});
    if (found.empty()) throw AppError("The paper is no longer in the local Library.");
    // Checked in the same transaction as the UPDATE and before any write. Unlike a background
    // reading, which drops a DOI already taken, an edit is refused as a whole.
    if (doi && !doi->empty() && !tx.select(kDoiHolderSql, {*doi, paperId}).empty())
      throw AppError("Another paper in the Library already has this DOI.");
    // Starts from the stored set and only adds to it, so fields edited earlier stay protected when
    // this call does not mention them.
    std::set<std::string> edited = parseEdited(found.at(0));
    json sources = json::parse(rows::text(found.at(0), "sources", "{}"), nullptr, false);
    if (!sources.is_object()) sources = json::object();
    const auto mark = [&](const char* field, bool present) {
      if (!present) return;
      edited.insert(field);
      sources[field] = "edited";
    };
    mark("title", title.has_value());
    mark("authors", authors.has_value());
    mark("year", year.has_value());
    mark("venue", venue.has_value());
    mark("doi", doi.has_value());
    mark("abstract", abstract.has_value());
    json editedList = json::array();
    for (const std::string& field : edited) editedList.push_back(field);
    // The authors are bound as JSON text, not as an array. Where a flag is 0, the null beside it
    // is only a placeholder that the CASE ignores; where it is 1, nullIfEmpty turns a cleared
    // venue, DOI or abstract into NULL.
    tx.execute(
        kUpdateFieldsSql,
        {title ? 1 : 0, title ? json(*title) : json(nullptr), authors ? 1 : 0,
         authors ? json(authors->dump()) : json(nullptr), year ? 1 : 0, year ? *year : json(nullptr),
         venue ? 1 : 0, venue ? nullIfEmpty(*venue) : json(nullptr), doi ? 1 : 0,
         doi ? nullIfEmpty(*doi) : json(nullptr), abstract ? 1 : 0,
         abstract ? nullIfEmpty(*abstract) : json(nullptr), editedList.dump(), sources.dump(), paperId});
    refreshSearchText(tx, paperId);
  });
}

}  // namespace quorvel::library
