// Bound bibliography files and the thread that keeps them current. The thread polls one counter that
// triggers raise on every change a file may show (migration 0017), and writes only when a burst of changes
// has settled, so an import of many papers gives few writes.
#include "app/bibliography/bound_bibliographies.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/metadata/citations.h"
#include "common/errors.h"
#include "db/settings.h"

namespace quorvel::bibliography {
namespace {

using library::newRowId;
using nlohmann::json;
namespace rows = library::rows;

// The LEFT JOIN keeps the binding without a collection, which an inner join would drop. Its name
// is NULL, so IS NOT NULL gives 0 and it sorts ahead of the named collections.
constexpr const char* kSelectBindingsSql = R"sql(
SELECT bibliography_bindings.id AS id, collection_id, collections.name AS collection_name, path, format,
       last_written_at, last_error
FROM bibliography_bindings LEFT JOIN collections ON collections.id = bibliography_bindings.collection_id
ORDER BY collections.name IS NOT NULL, collections.name, path
)sql";
constexpr const char* kCollectionSql = "SELECT id FROM collections WHERE id = $1";
// NULL compared with NULL is not true in SQL, so ifnull turns the Library's NULL into '' on both
// sides. A collection's own row is left out, which lets it be bound again to the path it already
// has.
constexpr const char* kPathHolderSql =
    "SELECT id FROM bibliography_bindings WHERE path = $1 AND ifnull(collection_id, '') <> ifnull($2, '')";
constexpr const char* kUnbindSql =
    "DELETE FROM bibliography_bindings WHERE ifnull(collection_id, '') = ifnull($1, '')";
constexpr const char* kBindSql =
    "INSERT INTO bibliography_bindings (id, collection_id, path, format) VALUES ($1, $2, $3, $4)";
constexpr const char* kMembersSql =
    "SELECT paper_id AS id FROM collection_papers WHERE collection_id = $1 ORDER BY paper_id";
constexpr const char* kLibrarySql = "SELECT id FROM papers ORDER BY id";
constexpr const char* kWrittenSql = R"sql(
UPDATE bibliography_bindings SET last_written_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), last_error = NULL
WHERE id = $1
)sql";
constexpr const char* kFailedSql = "UPDATE bibliography_bindings SET last_error = $1 WHERE id = $2";
constexpr const char* kCounterSql = "SELECT counter FROM bibliography_changes WHERE id = 1";

json optionalText(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

BibliographyBinding bindingOf(const json& row) {
  BibliographyBinding binding;
  binding.id = rows::text(row, "id");
  if (row.contains("collection_id") && row["collection_id"].is_string())
    binding.collectionId = row["collection_id"].get<std::string>();
  binding.collectionName = rows::text(row, "collection_name");
  binding.path = rows::text(row, "path");
  binding.format = rows::text(row, "format");
  if (row.contains("last_written_at") && row["last_written_at"].is_string())
    binding.lastWrittenAt = row["last_written_at"].get<std::string>();
  if (row.contains("last_error") && row["last_error"].is_string())
    binding.lastError = row["last_error"].get<std::string>();
  return binding;
}

// A file that cannot be opened gives nullopt, not empty text. An empty bibliography therefore
// still differs from a missing file and gets created.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Writes the binding's file when its text differs from what is there; records the outcome on the binding.
// Returns the failure, if any.
// One write at a time: a binding made while the keeper writes must not meet its temporary file.
std::mutex& writeMutex() {
  static std::mutex mutex;
  return mutex;
}

// Runs on the keeper's thread and on the thread that makes a binding. The lock covers building the
// text as well as saving it, so an older text cannot land over a newer one. Failures in the try
// block come back as a message, not an exception.
std::optional<std::string> writeBinding(db::Database& db, const BibliographyBinding& binding,
                                        std::map<std::string, std::string>& written) {
  const std::lock_guard lock(writeMutex());
  // The path is part of the key, so a text remembered for one path is not taken as written at
  // another.
  const std::string memo = binding.id + "\n" + binding.path;
  try {
    const std::string text = bibliographyText(db, binding);
    const auto known = written.find(memo);
    // A remembered text spares reading the file back, but the file must still exist, so a deleted
    // one is written again.
    const bool same =
        known != written.end() && known->second == text && std::filesystem::exists(binding.path);
    // With nothing remembered, as after a restart, the file itself is compared, and one that
    // already holds this text is left untouched.
    if (!same && readWhole(binding.path) != text) {
      library::saveExportFile(db, binding.path, text, "Unable to write the bibliography file: ");
    }
    written[memo] = text;
    // The row is left alone when nothing is new, so repeated passes cause no database writes. An
    // earlier error or a missing stamp still forces the update.
    if (!same || binding.lastError || !binding.lastWrittenAt) db.execute(kWrittenSql, {binding.id});
    return std::nullopt;
  } catch (const std::exception& error) {
    // Forgetting the text makes the next try look at the file again.
    written.erase(memo);
    // The folder gone is the usual reason, and the one the researcher can act on; it is said so whenever
    // it is so, even when the folder went while the file was written.
    std::error_code ignored;
    const bool folderGone =
        !std::filesystem::is_directory(std::filesystem::path(binding.path).parent_path(), ignored);
    const std::string message = folderGone ? "The folder of the bibliography file is gone." : error.what();
    // Retries that fail the same way do not write the same message again.
    if (binding.lastError != message) db.execute(kFailedSql, {message, binding.id});
    return message;
  }
}

}  // namespace

json toJson(const BibliographyBinding& binding) {
  return {{"id", binding.id},
          {"collectionId", optionalText(binding.collectionId)},
          {"collectionName", binding.collectionName},
          {"path", binding.path},
          {"format", binding.format},
          {"lastWrittenAt", optionalText(binding.lastWrittenAt)},
          {"lastError", optionalText(binding.lastError)}};
}

std::vector<BibliographyBinding> listBibliographyBindings(db::Executor& db) {
  std::vector<BibliographyBinding> bindings;
  for (const json& row : db.select(kSelectBindingsSql, {})) bindings.push_back(bindingOf(row));
  return bindings;
}

std::int64_t bibliographyChangeCount(db::Executor& db) {
  const json found = db.select(kCounterSql, {});
  return found.empty() ? 0 : rows::optInteger(found.at(0), "counter").value_or(0);
}

// Takes the ids of the collection's members, or of the whole Library, then loads their records and
// formats them. The same papers and keys come out in the same order, which lets writeBinding
// compare texts.
std::string bibliographyText(db::Database& db, const BibliographyBinding& binding) {
  const library::CitationFormat format = library::citationFormatNamed(binding.format);
  const json found =
      binding.collectionId ? db.select(kMembersSql, {*binding.collectionId}) : db.select(kLibrarySql, {});
  std::vector<std::string> ids;
  for (const json& row : found) ids.push_back(rows::text(row, "id"));
  // An empty CSL JSON file must still be valid JSON, so it holds an empty array; an empty BibTeX
  // file is just empty.
  if (ids.empty()) return format == library::CitationFormat::CslJson ? "[]\n" : "";
  std::vector<library::CitationRecord> records = library::loadCitationRecords(db, ids);
  // Keys must be assigned before the sort, which orders by them.
  library::assignCitationKeys(db, records);
  std::sort(records.begin(), records.end(),
            [](const library::CitationRecord& a, const library::CitationRecord& b) { return a.key < b.key; });
  return library::formatCitations(records, format);
}

// Checks the format and path, swaps the binding in one transaction, then writes the file outside
// it. A failed write removes the new row; the binding it replaced is already gone and does not
// come back.
BibliographyBinding bindCollectionBibliography(db::Database& db,
                                               const std::optional<std::string>& collectionId,
                                               const std::string& path, const std::string& format) {
  const library::CitationFormat kind = library::citationFormatNamed(format);
  if (kind == library::CitationFormat::Ris)
    throw AppError("A bibliography file is kept as bibtex or csl-json.");
  const std::string extension = library::citationFileExtension(kind);
  // Lowered for the ending check alone, so "/home/Refs.BIB" is accepted and stored with its
  // capitals.
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (path.empty() || path.front() != '/') throw AppError("A bibliography file needs a full path.");
  // A file name that is nothing but the ending, such as "/home/.bib", is refused too.
  if (!lower.ends_with(extension) || lower.size() <= extension.size() || lower.ends_with("/" + extension)) {
    throw AppError("A bibliography file in this format ends in " + extension + ".");
  }
  std::string id;
  // The checks come before the delete, so a refused request leaves the earlier binding in place.
  db.runInTransaction([&](db::Executor& tx) {
    if (collectionId && tx.select(kCollectionSql, {*collectionId}).empty()) {
      throw AppError("The collection is no longer in the Library.");
    }
    const json collection = optionalText(collectionId);
    if (!tx.select(kPathHolderSql, {path, collection}).empty()) {
      throw AppError("Another collection is kept in this file already.");
    }
    tx.execute(kUnbindSql, {collection});
    id = newRowId();
    tx.execute(kBindSql, {id, collection, path, format});
  });
  // Read back from the database because the collection's name comes from the join.
  for (BibliographyBinding& binding : listBibliographyBindings(db)) {
    if (binding.id != id) continue;
    // Starts empty, so the file on disk decides whether to write. The keeper's own map stays with
    // its thread.
    std::map<std::string, std::string> written;
    if (const std::optional<std::string> failure = writeBinding(db, binding, written)) {
      db.execute("DELETE FROM bibliography_bindings WHERE id = $1", {id});
      throw BareError(*failure);
    }
    // Read once more so the caller gets the write stamp that writeBinding just stored.
    for (BibliographyBinding& now : listBibliographyBindings(db))
      if (now.id == id) return now;
  }
  throw AppError("The collection is no longer in the Library.");
}

bool unbindCollectionBibliography(db::Database& db, const std::optional<std::string>& collectionId) {
  return db.execute(kUnbindSql, {optionalText(collectionId)}).rowsAffected > 0;
}

void saveFormattedBibliography(db::Database& db, const std::string& path, const std::string& text) {
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (path.empty() || path.front() != '/') throw AppError("A bibliography can only be saved to a full path.");
  // The second half refuses a bare ending used as the whole name, such as "/home/.rtf".
  const bool known = (lower.ends_with(".html") || lower.ends_with(".rtf") || lower.ends_with(".txt")) &&
                     !lower.ends_with("/.html") && !lower.ends_with("/.rtf") && !lower.ends_with("/.txt");
  if (!known) throw AppError("A bibliography is saved to a file ending in .html, .rtf or .txt.");
  library::saveExportFile(db, path, text, "Unable to write the bibliography file: ");
}

// A stored value that is not text counts as unset.
json readCitationSettings(db::Executor& db) {
  const std::optional<json> style = db::readSetting(db, "citation_style");
  const std::optional<json> locale = db::readSetting(db, "citation_locale");
  return {{"style", style && style->is_string() ? *style : json("apa")},
          {"locale", locale && locale->is_string() ? *locale : json(nullptr)}};
}

// The database and the shutdown flag are held by reference, so both must outlive the keeper.
BibliographyKeeper::BibliographyKeeper(db::Database& db, const CancelFlag& shutdown, KeeperTiming timing)
    : db_(db), shutdown_(shutdown), timing_(timing) {}

BibliographyKeeper::~BibliographyKeeper() {
  close();
}

// Does nothing when the thread already exists or after close(), so a closed keeper cannot be
// started again.
void BibliographyKeeper::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || closed_) return;
  thread_ = std::thread([this] { run(); });
}

void BibliographyKeeper::close() {
  {
    // Setting the flag under the mutex means the thread cannot miss it between testing it and
    // going to sleep. The lock ends before the join, because run() needs the same mutex to see the
    // flag and return.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool BibliographyKeeper::writeAll() {
  bool failed = false;
  for (const BibliographyBinding& binding : listBibliographyBindings(db_)) {
    if (shutdown_.isCancelled()) break;
    // The write stands left of ||, so an earlier failure does not short-circuit the remaining
    // files.
    failed = writeBinding(db_, binding, written_).has_value() || failed;
  }
  return failed;
}

// Polls the change counter and decides when to call writeAll(). Its timing state is local to this
// thread, and the mutex guards just the wait and the closed flag, so close() is not held up
// setting the flag during a write.
void BibliographyKeeper::run() {
  using Clock = std::chrono::steady_clock;
  std::optional<std::int64_t> seen;
  bool pending = false;  // changes not yet written
  Clock::time_point firstChange = Clock::now();
  Clock::time_point lastChange = firstChange;
  Clock::time_point lastTry = firstChange;
  bool failing = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The first pass skips the wait. Later, close() ends it early, while the shutdown flag is
      // noticed when the poll interval runs out.
      if (seen) wake_.wait_for(lock, timing_.poll, [this] { return closed_; });
      if (closed_ || shutdown_.isCancelled()) return;
    }
    try {
      const std::int64_t count = bibliographyChangeCount(db_);
      const Clock::time_point now = Clock::now();
      if (!seen) {
        // At start: files may have missed changes made while the program was not running.
        seen = count;
        pending = true;
        // Dating the first change back by the longest delay makes it count as settled in this same
        // pass.
        firstChange = now - timing_.longest;
        lastChange = firstChange;
      } else if (count != *seen) {
        seen = count;
        // Later changes in a burst move lastChange alone, so the longest delay runs from the
        // first.
        if (!pending) firstChange = now;
        pending = true;
        lastChange = now;
      }
      // With the default timing, changes at 0, 500 and 1000 ms are written at about 1700 ms;
      // changes that keep coming every 500 ms are written at about 3000 ms.
      const bool settled =
          pending && (now - lastChange >= timing_.quiet || now - firstChange >= timing_.longest);
      if (settled || (failing && now - lastTry >= timing_.retry)) {
        // The counter was read before the write, so a change made during it shows as a new count
        // at the next poll and sets pending again.
        pending = false;
        lastTry = now;
        // A retry goes through all the bindings, but those whose text is unchanged are not written
        // again.
        failing = writeAll();
      }
    } catch (const std::exception&) {
      // The database is busy or closing: the next poll tries again.
    }
  }
}

}  // namespace quorvel::bibliography
