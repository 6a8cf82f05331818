// Bibliography files kept current: a collection, or the whole Library, bound to a .bib or CSL JSON file that
// is written again within seconds of any change to its papers' fields, its members or their keys. Each
// write replaces the file through a temporary file beside it, synced and renamed, so a reader (or a kill)
// never meets half a file. Keys are the papers' stored citation keys, so a rewrite never changes one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/cancellation.h"
#include "db/database.h"

namespace quorvel::bibliography {

struct BibliographyBinding {
  std::string id;
  std::optional<std::string> collectionId;  // none: the whole Library
  std::string collectionName;               // empty for the Library
  std::string path;
  std::string format;  // "bibtex" or "csl-json"
  std::optional<std::string> lastWrittenAt;
  std::optional<std::string> lastError;  // the last write's failure, until a write succeeds
};

nlohmann::json toJson(const BibliographyBinding& binding);

// Binds the collection (none: the Library) to the absolute `path`, ending in .bib for "bibtex" or .json for
// "csl-json", replacing the collection's earlier binding, and writes the file at once. Throws AppError for
// a bad path or format, a collection not in the Library or a path another collection is bound to, and
// BareError (leaving nothing bound) when the file cannot be written.
BibliographyBinding bindCollectionBibliography(db::Database& db,
                                               const std::optional<std::string>& collectionId,
                                               const std::string& path, const std::string& format);

// Ends the collection's binding; the file stays as it is. Returns whether there was one.
bool unbindCollectionBibliography(db::Database& db, const std::optional<std::string>& collectionId);

std::vector<BibliographyBinding> listBibliographyBindings(db::Executor& db);

// The file's text now: the bound papers sorted by citation key, keys given to those without one.
std::string bibliographyText(db::Database& db, const BibliographyBinding& binding);

// Writes a formatted bibliography (from the interface's formatter) to the absolute `path` the researcher
// chose, ending in .html, .rtf or .txt, through a temporary file and a rename. Throws AppError for another
// path and BareError when the folder cannot be written.
void saveFormattedBibliography(db::Database& db, const std::string& path, const std::string& text);

// The citation style and locale Settings chose: {"style": name, "locale": tag or null (the interface
// language's)}; "apa" when none was chosen.
nlohmann::json readCitationSettings(db::Executor& db);

// How many changes the bound files may show have been made: grows with every change (a trigger counts).
std::int64_t bibliographyChangeCount(db::Executor& db);

struct KeeperTiming {
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds quiet{700};     // a burst of changes is written once it has been quiet this long
  std::chrono::milliseconds longest{3000};  // ... or this long after its first change at the latest
  std::chrono::milliseconds retry{5000};    // a binding whose write failed is tried again this often
};

// The thread that keeps every bound file current. It writes each file once at start when its text differs
// from the file's, then after changes. A file whose text has not changed is not written again.
class BibliographyKeeper {
 public:
  BibliographyKeeper(db::Database& db, const CancelFlag& shutdown, KeeperTiming timing = {});
  ~BibliographyKeeper();  // closes
  BibliographyKeeper(const BibliographyKeeper&) = delete;
  BibliographyKeeper& operator=(const BibliographyKeeper&) = delete;

  void start();
  // Stops the thread and waits for it; a write under way finishes first. Idempotent.
  void close();

 private:
  void run();
  // Writes every binding whose text changed; returns whether any write failed.
  bool writeAll();

  db::Database& db_;
  const CancelFlag& shutdown_;
  KeeperTiming timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool closed_ = false;
  std::map<std::string, std::string> written_;  // binding id and path -> the text last written there
  std::thread thread_;
};

}  // namespace quorvel::bibliography
