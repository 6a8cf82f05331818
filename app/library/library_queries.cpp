// Statements of the Library list and the reader. Every statement sits next to the code that
// binds it; the only table name ever chosen at run time is picked from a fixed map of whole statements.
#include "app/library/library_queries.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "common/errors.h"
#include "pdf/sha256.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

// One complete statement per countable table, so no name is ever spliced into SQL text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCountStatements = {{
    {"papers", "SELECT COUNT(*) AS total FROM papers"},
    {"projects", "SELECT COUNT(*) AS total FROM projects"},
    {"theories", "SELECT COUNT(*) AS total FROM theories"},
    {"variables", "SELECT COUNT(*) AS total FROM variables"},
    {"gaps", "SELECT COUNT(*) AS total FROM gaps"},
    {"models", "SELECT COUNT(*) AS total FROM models"},
}};

// What a row of the Library list shows. The newest papers are chosen first (read in order from the recency
// index), then only those rows get their file values (one file row, found once), tags, collections and note
// count: the per-row sub-queries run `limit` times, not once per paper in the Library.
constexpr const char* kPaperColumnsSql = R"sql(
SELECT
  p.id AS id,
  p.title AS title,
  p.authors_json AS authors_json,
  p.year AS year,
  p.reading_status AS reading_status,
  p.last_opened_at AS last_opened_at,
  p.last_analyzed_at AS last_analyzed_at,
  p.favorite AS favorite,
  f.state AS file_state,
  f.filename AS filename,
  f.extraction_status AS extraction_status,
  f.extraction_error AS extraction_error,
  f.page_count AS page_count,
  f.ocr_status AS ocr_status,
  f.ocr_pages_json AS ocr_pages_json,
  f.path AS path,
  f.relinked_automatically_at AS relinked_automatically_at,
  f.password_protected AS password_protected,
  f.text_index_consented_at AS text_index_consented_at,
  (SELECT w.path FROM watched_folders w
   WHERE f.path >= rtrim(w.path, '/') || '/' AND f.path < rtrim(w.path, '/') || '0' LIMIT 1) AS watched_folder,
  COALESCE((SELECT json_group_array(json_object('id', t.id, 'name', t.name, 'color', t.color))
            FROM (SELECT tg.id AS id, tg.name AS name, tg.color AS color
                  FROM paper_tags pt JOIN tags tg ON tg.id = pt.tag_id
                  WHERE pt.paper_id = p.id
                  ORDER BY tg.name) t), '[]') AS tags_json,
  COALESCE((SELECT json_group_array(cp.collection_id) FROM collection_papers cp WHERE cp.paper_id = p.id),
           '[]') AS collection_ids_json,
  (SELECT COUNT(*) FROM paper_notes n WHERE n.paper_id = p.id) AS note_count
)sql";
// Completes kPaperColumnsSql for listLibraryPapers. A paper never opened sorts by its analysis
// time, and one never analyzed either by its creation time. The rowid settles equal times, so that
// consecutive offsets neither repeat nor skip a paper while the table stays the same. The outer
// ORDER BY is needed because SQL does not promise that a subquery's order survives the join.
constexpr const char* kNewestPapersSql = R"sql(
FROM (SELECT rowid, id, title, authors_json, year, reading_status, last_opened_at, last_analyzed_at, favorite,
             COALESCE(last_opened_at, last_analyzed_at, created_at) AS recency
      FROM papers
      ORDER BY recency DESC, rowid DESC
      LIMIT $1 OFFSET $2) p
LEFT JOIN paper_files f ON f.rowid = (SELECT rowid FROM paper_files WHERE paper_id = p.id LIMIT 1)
ORDER BY p.recency DESC, p.rowid DESC
)sql";
// The same rows for papers chosen by id ($1, a JSON array).
constexpr const char* kChosenPapersSql = R"sql(
FROM (SELECT rowid, id, title, authors_json, year, reading_status, last_opened_at, last_analyzed_at, favorite
      FROM papers WHERE id IN (SELECT value FROM json_each($1))) p
LEFT JOIN paper_files f ON f.rowid = (SELECT rowid FROM paper_files WHERE paper_id = p.id LIMIT 1)
)sql";

// Joins the file row strictly, so a paper without one gives no row at all and loadReaderPaper
// reports it just like a missing paper. `page_count` comes from the file row while
// `stored_page_count` counts the rows in paper_pages, so the two can differ.
constexpr const char* kReaderPaperSql = R"sql(
SELECT p.id AS paper_id, p.title AS title, f.path AS path, f.filename AS filename, f.sha256 AS sha256,
       f.page_count AS page_count, f.password_protected AS password_protected,
       f.text_index_consented_at AS text_index_consented_at,
       (SELECT COUNT(*) FROM paper_pages pg WHERE pg.paper_id = p.id) AS stored_page_count
FROM papers p
JOIN paper_files f ON f.paper_id = p.id
WHERE p.id = $1
LIMIT 1
)sql";

constexpr const char* kPageTextSql =
    "SELECT text_content FROM paper_pages WHERE paper_id = $1 AND page_number = $2 LIMIT 1";

// One row for a paper in the Library, with its page count when the file row has one, and whether its text
// may be stored (0 for a protected PDF the researcher has not allowed).
constexpr const char* kPaperPageCountSql = R"sql(
SELECT f.page_count AS page_count,
       COALESCE(f.password_protected = 0 OR f.text_index_consented_at IS NOT NULL, 1) AS text_allowed
FROM papers p LEFT JOIN paper_files f ON f.paper_id = p.id
WHERE p.id = $1
LIMIT 1
)sql";

constexpr const char* kPageEvidenceSql =
    "SELECT id, snippet FROM evidence_items WHERE paper_id = $1 AND page_number = $2";

// The conflict clause needs a unique index on (paper_id, page_number). When the page already
// exists its row keeps its old id and the new one passed as $1 is dropped. The time is set by hand
// there because a column default applies to inserted rows, not to updated ones.
constexpr const char* kUpsertCapturedPageSql = R"sql(
INSERT INTO paper_pages (id, paper_id, page_number, text_content, text_hash)
VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (paper_id, page_number) DO UPDATE SET
  text_content = excluded.text_content,
  text_hash = excluded.text_hash,
  extracted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
)sql";

// $1 and $2 may both be NULL, which clears the anchor of evidence whose snippet is not found in
// the new text.
constexpr const char* kReanchorEvidenceSql = R"sql(
UPDATE evidence_items
SET start_offset = $1, end_offset = $2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE id = $3 AND paper_id = $4
)sql";

// last_opened_at is the first choice in the list's recency, so this also moves the paper towards
// the top of the Library list. The time is UTC text running from year down to milliseconds, which
// sorts in time order when compared as text.
constexpr const char* kMarkOpenedSql =
    "UPDATE papers SET last_opened_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = $1";

// Elements that are not strings are skipped and a value that is not an array gives an empty list,
// so one odd column does not stop the whole list from loading.
std::vector<std::string> stringElements(std::string_view jsonText) {
  std::vector<std::string> result;
  const json value = db::parseJsonOr(jsonText, json::array());
  if (!value.is_array()) return result;
  for (const auto& element : value) {
    if (element.is_string()) result.push_back(element.get<std::string>());
  }
  return result;
}

// As tolerant as stringElements: elements that are not objects are dropped and the rest keep the
// name order the SQL gave them. The colour stays optional.
std::vector<PaperTag> tagRecords(std::string_view jsonText) {
  std::vector<PaperTag> result;
  const json value = db::parseJsonOr(jsonText, json::array());
  if (!value.is_array()) return result;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    result.push_back(
        {rows::text(element, "id"), rows::text(element, "name"), rows::optText(element, "color")});
  }
  return result;
}

// The stored page-by-page readings summed up for the drawer; nullopt for none or unreadable JSON.
std::optional<OcrReadingSummary> ocrReadingSummary(const std::string& text) {
  // With exceptions turned off, unreadable text parses to a discarded value, which is not an array
  // and so leaves through the next line.
  const json pages = json::parse(text, nullptr, false);
  if (!pages.is_array() || pages.empty()) return std::nullopt;
  OcrReadingSummary summary;
  std::vector<std::pair<std::string, int>> scripts;  // in order of first appearance, with page counts
  for (const json& page : pages) {
    // value() below throws on anything but an object, so other elements are passed over first and
    // do not count as pages.
    if (!page.is_object()) continue;
    ++summary.pages;
    // A missing key and a stored null both end up as null here, which is not an integer, so such a
    // page counts as not turned. So does one with a turn of 0.
    const json& turnedBy = page.value("turnedBy", json());
    if (turnedBy.is_number_integer() && turnedBy.get<int>() != 0) ++summary.turned;
    const json& script = page.value("script", json());
    // A page without a script is counted under the empty name, so the summary's list can hold an
    // empty string.
    const std::string name = script.is_string() ? script.get<std::string>() : std::string();
    const auto found =
        std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.first == name; });
    if (found == scripts.end()) {
      scripts.emplace_back(name, 1);
    } else {
      ++found->second;
    }
  }
  // Most used script first; the stable sort keeps ties in order of first appearance. Pages read as
  // Latin, Greek, Greek, Cyrillic give Greek (2), Latin (1), Cyrillic (1).
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& script : scripts) summary.scripts.push_back(std::move(script.first));
  return summary;
}

// Refuses a paper that is not in the Library, and a page outside it: past its page count, or past
// kMaxUncountedPage while the count is not known. Returns whether the paper's text may be stored.
bool checkPageOfPaper(db::Executor& db, const std::string& paperId, std::optional<std::int64_t> pageNumber) {
  // The statement joins the file row loosely, so an empty result means that the paper itself is
  // missing, not just its file.
  const json found = db.select(kPaperPageCountSql, {paperId});
  if (found.empty()) throw AppError(kPaperGoneMessage);
  const std::int64_t last = rows::optInteger(found.front(), "page_count").value_or(kMaxUncountedPage);
  // Pages count from 1 and the last one is included: with a page count of 12, page 12 passes and
  // 13 is refused. An absent page number is refused with the same message, so callers may use the
  // number once this function has returned.
  if (!pageNumber || *pageNumber < 1 || *pageNumber > last) throw AppError(kNoSuchPageMessage);
  // For a protected file without consent the SQL gives 0 OR 0, so 0. A paper with no file row
  // gives NULL, which COALESCE turns into 1, so its text may be stored.
  return rows::integer(found.front(), "text_allowed") == 1;
}

// Shared by both list loaders, so it relies on the column aliases in kPaperColumnsSql: renaming
// one there means renaming it here. The file columns are NULL for a paper without a file row, and
// the defaults passed for the file, extraction and OCR states are there for that case.
LibraryPaper paperFromRow(const json& row) {
  LibraryPaper paper;
  paper.id = rows::text(row, "id");
  paper.title = rows::text(row, "title");
  paper.authors = stringElements(rows::text(row, "authors_json"));
  paper.year = rows::optInteger(row, "year");
  paper.readingStatus = rows::text(row, "reading_status");
  paper.lastOpenedAt = rows::optText(row, "last_opened_at");
  paper.lastAnalyzedAt = rows::optText(row, "last_analyzed_at");
  paper.fileState = rows::text(row, "file_state", "missing");
  paper.favorite = rows::integer(row, "favorite") == 1;
  paper.filename = rows::optText(row, "filename");
  paper.tags = tagRecords(rows::text(row, "tags_json", "[]"));
  paper.collectionIds = stringElements(rows::text(row, "collection_ids_json", "[]"));
  paper.noteCount = rows::integer(row, "note_count");
  paper.extractionStatus = rows::text(row, "extraction_status", "pending");
  paper.extractionError = rows::optText(row, "extraction_error");
  paper.pageCount = rows::optInteger(row, "page_count");
  paper.ocrStatus = rows::text(row, "ocr_status", "not_required");
  paper.ocrReading = ocrReadingSummary(rows::text(row, "ocr_pages_json", "[]"));
  if (const auto path = rows::optText(row, "path")) {
    // Cuts the path at its last slash: "/data/a.pdf" gives "/data". For "/a.pdf" the slash is at 0
    // and one character is kept, so the folder is "/" and not empty. A path without a slash leaves
    // the folder unset.
    const std::size_t slash = path->rfind('/');
    if (slash != std::string::npos) paper.folder = path->substr(0, slash == 0 ? 1 : slash);
  }
  // The SQL finds the folder by a text range, using that '0' is the character right after '/'. For
  // a watched "/data" the range runs from "/data/" up to but not including "/data0", so
  // "/data/x/a.pdf" falls inside and "/database/a.pdf" outside.
  paper.watchedFolder = rows::optText(row, "watched_folder");
  paper.relinkedAutomaticallyAt = rows::optText(row, "relinked_automatically_at");
  paper.passwordProtected = rows::integer(row, "password_protected") == 1;
  paper.textIndexConsentedAt = rows::optText(row, "text_index_consented_at");
  return paper;
}

}  // namespace

// A name that is not in kCountStatements runs no SQL and throws. To make another table countable,
// add its whole statement there and raise the array's declared size.
std::int64_t countLibraryRows(db::Executor& db, const std::string& table) {
  for (const auto& [name, sql] : kCountStatements) {
    if (name != table) continue;
    const json result = db.select(sql);
    if (result.empty()) return 0;
    return rows::integer(result.front(), "total");
  }
  throw AppError("Unsupported count table: " + table);
}

// Runs a separate statement for each table, so the counts belong to one moment only when the
// executor is inside a transaction.
LibraryOverview loadLibraryOverview(db::Executor& db) {
  LibraryOverview overview;
  overview.papers = countLibraryRows(db, "papers");
  overview.projects = countLibraryRows(db, "projects");
  overview.theories = countLibraryRows(db, "theories");
  overview.variables = countLibraryRows(db, "variables");
  overview.gaps = countLibraryRows(db, "gaps");
  overview.models = countLibraryRows(db, "models");
  return overview;
}

std::vector<LibraryPaper> listLibraryPapers(db::Executor& db, std::int64_t limit, std::int64_t offset) {
  // The messages here and below spell out the bounds as text, apart from the constants, so a
  // changed constant needs its message changed too. Both checks come before the query; SQLite
  // would take a negative LIMIT as no limit.
  if (limit < 1 || limit > kMaxListLimit) throw AppError("The list limit must be between 1 and 100,000.");
  if (offset < 0 || offset > kMaxListOffset) {
    throw AppError("The list offset must be between 0 and 10,000,000.");
  }
  // Put together once, on the first call. The column part must come first, since the second part
  // starts at FROM.
  static const std::string sql = std::string(kPaperColumnsSql) + kNewestPapersSql;
  std::vector<LibraryPaper> papers;
  for (const auto& row : db.select(sql, {limit, offset})) {
    papers.push_back(paperFromRow(row));
  }
  return papers;
}

// Returns the papers in the order of the ids asked for, not the database's. Ids that are not in
// the Library are left out without an error, so the result can be shorter than the request.
std::vector<LibraryPaper> loadLibraryPapers(db::Executor& db, const std::vector<std::string>& paperIds) {
  static const std::string sql = std::string(kPaperColumnsSql) + kChosenPapersSql;
  std::vector<LibraryPaper> papers;
  if (paperIds.empty()) return papers;
  std::unordered_map<std::string, LibraryPaper> byId;
  // The ids travel as one JSON array in a single parameter, so the statement stays the same for
  // any number of them and does not run into SQLite's limit on bound parameters.
  for (const auto& row : db.select(sql, {json(paperIds).dump()})) {
    LibraryPaper paper = paperFromRow(row);
    // std::move is just a cast at this point: the map entry builds its key, a copy of the id,
    // before it builds the value from the moved paper.
    byId.emplace(paper.id, std::move(paper));
  }
  for (const std::string& id : paperIds) {
    // Copied rather than moved out, because an id may be named twice: asking for B, X, B with X
    // unknown gives B, B, both complete.
    if (auto found = byId.find(id); found != byId.end()) papers.push_back(found->second);
  }
  return papers;
}

ReaderPaper loadReaderPaper(db::Executor& db, const std::string& paperId) {
  const json result = db.select(kReaderPaperSql, {paperId});
  if (result.empty()) throw AppError("The PDF is no longer in the local Library.");
  const json& row = result.front();
  const std::string sha256 = rows::text(row, "sha256");
  // Without a stored fingerprint the paper is refused here, so a returned ReaderPaper has a
  // non-empty sha256.
  if (sha256.empty()) throw AppError("The PDF must be fingerprinted before it can be opened.");
  // The values are matched to the fields of ReaderPaper by position, so this order must follow the
  // struct's.
  return {rows::text(row, "paper_id"),
          rows::text(row, "title"),
          rows::text(row, "path"),
          rows::text(row, "filename"),
          sha256,
          rows::optInteger(row, "page_count"),
          rows::integer(row, "password_protected") == 1,
          rows::optText(row, "text_index_consented_at"),
          rows::integer(row, "stored_page_count")};
}

// An empty result can mean that the paper's text may not be stored, that the page has no stored
// row, or that its stored text is empty. A missing paper or a page out of range throws instead.
// Text left from before is thus not handed out while consent is lacking.
std::string readPageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber) {
  if (!checkPageOfPaper(db, paperId, pageNumber)) return {};
  const json result = db.select(kPageTextSql, {paperId, pageNumber});
  if (result.empty()) return {};
  return rows::text(result.front(), "text_content");
}

// Both tests are needed: the length alone would accept a long run without any content character,
// and the count alone would accept a single one. storeCapturedPageText uses this to decide whether
// the text it already has must stay.
bool isUsablePageText(std::string_view text) {
  const std::string_view trimmed = trimWhiteSpace(text);
  return utf16Length(trimmed) >= kUsablePageTextUnits && countContentCharacters(trimmed) > 0;
}

// Writes the page, then anchors its evidence again, because offsets into the old text mean nothing
// in the new one. It checks neither the page nor the consent and opens no transaction; the caller
// does both, as storeCapturedPageText does, or a failure midway could leave new text with old
// offsets. The hash must be that of `text` exactly as passed.
void replacePageText(db::Executor& db, const std::string& paperId, std::int64_t pageNumber,
                     const std::string& text, const std::string& textHash) {
  const json evidence = db.select(kPageEvidenceSql, {paperId, pageNumber});
  db.execute(kUpsertCapturedPageSql, {newRowId(), paperId, pageNumber, text, textHash});
  for (const auto& item : evidence) {
    const std::string snippet = rows::text(item, "snippet");
    // Both offsets stay null unless the snippet is found, so an anchor is either complete or
    // cleared, never half set.
    json start = nullptr;
    json end = nullptr;
    if (!snippet.empty()) {
      // Position and length are both in UTF-16 units and the end is exclusive: a snippet of 3
      // units found at 4 gets 4 and 7.
      if (const auto position = utf16IndexOf(text, snippet)) {
        start = *position;
        end = *position + utf16Length(snippet);
      }
    }
    db.execute(kReanchorEvidenceSql, {start, end, rows::text(item, "id"), paperId});
  }
}

// Fills in a page's text without overwriting better text. Returns true only when the text was
// written; blank text, or stored text that is to be kept, gives false without an error.
bool storeCapturedPageText(db::Database& db, const std::string& paperId,
                           std::optional<std::int64_t> pageNumber, std::string_view text) {
  const std::string trimmed(trimWhiteSpace(text));
  // Measured after trimming, so surrounding white space does not count towards the limit, and
  // before the transaction, so overlong text never opens one.
  if (utf16Length(trimmed) > kMaxCapturedTextUnits) {
    throw AppError("Page text must be 1,000,000 characters or fewer.");
  }
  bool stored = false;
  db.runInTransaction([&](db::Executor& tx) {
    // Runs before the test for blank text, so even a blank capture reports a missing paper, a
    // wrong page or missing consent. It also refuses an absent page number, which is why
    // `*pageNumber` can be read below.
    if (!checkPageOfPaper(tx, paperId, pageNumber)) throw AppError(kProtectedTextMessage);
    // Leaves just the lambda, with `stored` still false.
    if (trimmed.empty()) return;
    const std::string textHash = pdf::sha256Hex(trimmed);
    const json current = tx.select(kPageTextSql, {paperId, *pageNumber});
    if (!current.empty()) {
      const std::string indexed = rows::text(current.front(), "text_content");
      // Stored text stays if it is usable, and also if it is not but the new text would lose
      // content characters from it. The check and the write share one transaction, so the decision
      // rests on the text that is actually replaced.
      if (isUsablePageText(indexed) || losesContentCharacters(indexed, trimmed)) return;
    }
    replacePageText(tx, paperId, *pageNumber, trimmed, textHash);
    stored = true;
  });
  return stored;
}

void markPaperOpened(db::Executor& db, const std::string& paperId) {
  // SQLite counts the rows the WHERE clause matched, even if the value stays the same, so 0 means
  // that no paper has this id.
  if (db.execute(kMarkOpenedSql, {paperId}).rowsAffected == 0) throw AppError(kPaperGoneMessage);
}

json toJson(const LibraryOverview& overview) {
  return {{"papers", overview.papers},       {"projects", overview.projects}, {"theories", overview.theories},
          {"variables", overview.variables}, {"gaps", overview.gaps},         {"models", overview.models}};
}

// The JSON carries the folder and the file name but not the full path, which the reader's version
// below does include. Optional fields keep their key and go through orNull, and a missing OCR
// summary is written as null.
json toJson(const LibraryPaper& paper) {
  json tags = json::array();
  for (const auto& tag : paper.tags) {
    tags.push_back({{"id", tag.id}, {"name", tag.name}, {"color", rows::orNull(tag.color)}});
  }
  return {
      {"id", paper.id},
      {"title", paper.title},
      {"authors", paper.authors},
      {"year", rows::orNull(paper.year)},
      {"readingStatus", paper.readingStatus},
      {"lastOpenedAt", rows::orNull(paper.lastOpenedAt)},
      {"lastAnalyzedAt", rows::orNull(paper.lastAnalyzedAt)},
      {"fileState", paper.fileState},
      {"favorite", paper.favorite},
      {"filename", rows::orNull(paper.filename)},
      {"folder", rows::orNull(paper.folder)},
      {"watchedFolder", rows::orNull(paper.watchedFolder)},
      {"relinkedAutomaticallyAt", rows::orNull(paper.relinkedAutomaticallyAt)},
      {"passwordProtected", paper.passwordProtected},
      {"textIndexConsentedAt", rows::orNull(paper.textIndexConsentedAt)},
      {"tags", tags},
      {"collectionIds", paper.collectionIds},
      {"noteCount", paper.noteCount},
      {"extractionStatus", paper.extractionStatus},
      {"extractionError", rows::orNull(paper.extractionError)},
      {"pageCount", rows::orNull(paper.pageCount)},
      {"ocrStatus", paper.ocrStatus},
      {"ocrReading", paper.ocrReading ? json{{"pages", paper.ocrReading->pages},
                                             {"turned", paper.ocrReading->turned},
                                             {"scripts", paper.ocrReading->scripts}}
                                      : json(nullptr)},
  };
}

json toJson(const ReaderPaper& paper) {
  return {{"paperId", paper.paperId},
          {"title", paper.title},
          {"path", paper.path},
          {"filename", paper.filename},
          {"sha256", paper.sha256},
          {"pageCount", rows::orNull(paper.pageCount)},
          {"passwordProtected", paper.passwordProtected},
          {"textIndexConsentedAt", rows::orNull(paper.textIndexConsentedAt)},
          {"storedPageCount", paper.storedPageCount}};
}

}  // namespace quorvel::library
