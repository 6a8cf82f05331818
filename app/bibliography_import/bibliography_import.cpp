/*
 * Turns the entries of one bibliography file into papers, in stages that depend on their order.
 * The file is read and parsed, each entry gets a Plan naming its PDF or a paper that already has
 * its DOI, and the folder tree is searched for entries that have neither. The planned PDFs then go
 * through the Library's import as one batch, and each entry finds its paper again by file path or
 * content hash. Applier writes the fields entry by entry and the rest in batches, while one
 * summary object collects the outcomes.
 */
#include "app/bibliography_import/bibliography_import.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/library/organisation.h"
#include "app/metadata/citations.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "pdf/inspection.h"
#include "pdf/metadata_sources.h"

namespace quorvel::bibimport {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Read before the PDF import, so that papers it creates can be told from papers that were already
// there.
constexpr const char* kPaperIdsSql = "SELECT id FROM papers";
// Blank DOIs are left out, and case is ignored because DOIs are case-insensitive: 10.1000/ABC
// finds a paper stored with 10.1000/abc.
constexpr const char* kPaperByDoiSql =
    "SELECT id FROM papers WHERE doi IS NOT NULL AND trim(doi) <> '' AND lower(doi) = lower($1) LIMIT 1";
// Compares the path's text exactly, so the caller passes the same canonical form that it handed to
// the import.
constexpr const char* kPaperByPathSql = "SELECT paper_id FROM paper_files WHERE path = $1 LIMIT 1";
constexpr const char* kPaperBySha256Sql = "SELECT paper_id FROM paper_files WHERE sha256 = $1 LIMIT 1";
// Top-level collections only: a nested collection of the same name is not reused, and a new
// top-level one is created instead.
constexpr const char* kCollectionsSql =
    "SELECT id, name FROM collections WHERE parent_id IS NULL AND kind = 'collection'";
constexpr const char* kPaperKeySql = "SELECT citation_key FROM papers WHERE id = $1";
// Compares the whole text exactly, so importing the same file again adds no second copy of a note,
// but an edited note counts as a different one.
constexpr const char* kPaperNoteSql =
    "SELECT 1 FROM paper_notes WHERE paper_id = $1 AND content = $2 LIMIT 1";
// Ignores case, so a keyword "Physics" is not added to a paper that is already tagged "physics".
constexpr const char* kPaperTagSql =
    "SELECT 1 FROM paper_tags JOIN tags ON tags.id = paper_tags.tag_id "
    "WHERE paper_tags.paper_id = $1 AND lower(tags.name) = lower($2) LIMIT 1";

const char* formatName(BibFormat format) {
  switch (format) {
    case BibFormat::Ris:
      return "ris";
    case BibFormat::CslJson:
      return "csl-json";
    case BibFormat::Bibtex:
      break;
  }
  return "bibtex";
}

// The size is checked before the read, so an oversized file is refused without being loaded; one
// of exactly kMaxBibliographyBytes still passes. Binary mode keeps line ends as they are in the
// file, which leaves their handling to the parsers.
std::string readWholeFile(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) throw AppError("The bibliography file is not a readable file.");
  const auto size = fs::file_size(path, error);
  if (error) throw AppError("The bibliography file is not a readable file.");
  if (size > kMaxBibliographyBytes) throw AppError("The bibliography file is larger than 64 MiB.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AppError("The bibliography file is not a readable file.");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isPdfName(const fs::path& path) {
  return library::lowerAscii(path.extension().string()) == ".pdf";
}

// Where an entry's link leads. A relative link is taken against the bibliography's folder and must stay in
// its tree; an absolute one is the researcher's own choice in the other program and is taken as it is.
struct Link {
  std::optional<fs::path> file;
  std::string reason;  // why none was taken
};

// Takes the first link that passes the checks and ignores those after it. If none does, the reason
// kept is that of the first refused link; an entry without links returns neither a file nor a
// reason, and the caller supplies its own wording.
Link resolveLinks(const BibEntry& entry, const fs::path& folder) {
  Link result;
  for (const std::string& written : entry.files) {
    fs::path link(written);
    fs::path candidate;
    if (link.is_absolute()) {
      candidate = link.lexically_normal();
    } else {
      candidate = (folder / link).lexically_normal();
      // Normalising first lets inner ".." steps cancel out. With the folder /a/refs, "x/../b.pdf"
      // becomes /a/refs/b.pdf, relative "b.pdf", and is accepted; "../b.pdf" becomes /a/b.pdf,
      // relative "../b.pdf", and is refused. An empty result means that no relative path exists
      // between the two.
      const auto relative = candidate.lexically_relative(folder);
      if (relative.empty() || *relative.begin() == "..") {
        if (result.reason.empty()) result.reason = "outside the bibliography's folder: " + written;
        continue;
      }
    }
    std::error_code error;
    if (!isPdfName(candidate)) {
      if (result.reason.empty()) result.reason = "not a PDF: " + written;
      continue;
    }
    if (!fs::is_regular_file(candidate, error)) {
      if (result.reason.empty()) result.reason = "file not found: " + written;
      continue;
    }
    result.file = candidate;
    return result;
  }
  return result;
}

// PDFs of the folder tree, bounded in number and depth. Links are not followed, to folders or to files, as
// the folder import does not follow them: a link could lead anywhere, and only links the file itself
// names are the researcher's choice.
std::vector<fs::path> pdfsInTree(const fs::path& folder, std::size_t maxEntries, int maxDepth) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  // Counts everything the walk visits, folders and other files included, so the limit bounds the
  // work and not the number of PDFs found.
  std::size_t seen = 0;
  // An error while stepping on ends the walk, and the PDFs found up to then are still returned.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (++seen > maxEntries) break;
    // Direct children of the folder have depth 0. With a limit of 8, a folder at depth 7 is still
    // entered and its files are seen at depth 8, but a folder at depth 8 is not opened.
    if (it.depth() >= maxDepth) it.disable_recursion_pending();
    std::error_code typeError;
    if (it->is_symlink(typeError)) continue;
    if (it->is_regular_file(typeError) && isPdfName(it->path())) found.push_back(it->path());
  }
  // Directory order is unspecified, and the matching gives a file to the first entry that fits.
  // Sorting makes that choice the same for the same set of files.
  std::sort(found.begin(), found.end());
  return found;
}

// Falls back to the path as written when it can't be resolved, for example because the file has
// gone. Both the import list and the later lookups use this function, so their texts agree.
std::string canonicalOf(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  return error ? path.string() : canonical.string();
}

// Reads the first column of the first row, so it suits queries that select one column. No row and
// a NULL value both come back as nullopt.
std::optional<std::string> firstText(db::Executor& db, const char* sql, const std::vector<json>& values) {
  const json found = db.select(sql, values);
  if (found.empty()) return std::nullopt;
  const json& value = found.at(0).begin().value();
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

EntryRef refOf(const BibEntry& entry, std::string detail = {}) {
  return {entry.key, entry.title, entry.line, std::move(detail)};
}

// One per entry, at the same index as the entry. When duplicateOf is set, no PDF is looked for;
// when neither it nor pdf is set, missingReason tells the user why.
struct Plan {
  std::optional<fs::path> pdf;
  std::string missingReason;
  std::string duplicateOf;  // a paper already in the Library with the entry's DOI
};

// Files of the tree matched to entries without a linked PDF: first by name (the title or DOI in the file
// name), then by what the PDF says of itself.
void matchInTree(const std::vector<BibEntry>& entries, std::vector<Plan>& plans, const fs::path& folder,
                 const BibImportOptions& options) {
  std::vector<std::size_t> waiting;
  std::set<std::string> claimed;
  // Files that an entry links to are claimed before any guessing starts, so a similar title
  // elsewhere can't take them. Entries that duplicate a known paper need no PDF and don't wait for
  // one.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (plans[i].pdf) {
      claimed.insert(plans[i].pdf->lexically_normal().string());
    } else if (plans[i].duplicateOf.empty()) {
      waiting.push_back(i);
    }
  }
  if (waiting.empty()) return;
  std::vector<fs::path> tree = pdfsInTree(folder, options.maxWalkEntries, options.maxWalkDepth);
  std::erase_if(tree, [&](const fs::path& p) { return claimed.count(p.lexically_normal().string()) > 0; });
  std::vector<std::string> stems;
  // Computed once per file, since the loops below compare each waiting entry with many names.
  for (const fs::path& p : tree) stems.push_back(matchingKey(p.stem().string()));
  std::vector<bool> taken(tree.size(), false);

  std::vector<std::size_t> still;
  for (const std::size_t i : waiting) {
    const std::string title = matchingKey(entries[i].title);
    const std::string doi = matchingKey(entries[i].doi);
    bool matched = false;
    for (std::size_t f = 0; f < tree.size() && !matched; ++f) {
      if (taken[f]) continue;
      // The key of "Deep Learning" is "deeplearning", which is found in "lecundeeplearning2015"
      // from "LeCun - Deep Learning (2015).pdf". The minimum of 8 keeps short titles such as
      // "Maps" from matching unrelated names. It counts UTF-8 bytes, so three Chinese characters,
      // at 9 bytes, are enough.
      const bool byTitle = title.size() >= 8 && stems[f].find(title) != std::string::npos;
      // Slashes can't stand in file names, so both sides are compared without punctuation:
      // 10.1000/182 and "10.1000_182.pdf" both give "101000182".
      const bool byDoi = doi.size() >= 7 && stems[f].find(doi) != std::string::npos;
      if (byTitle || byDoi) {
        taken[f] = true;
        plans[i].pdf = tree[f];
        matched = true;
      }
    }
    if (!matched) still.push_back(i);
  }
  if (still.empty()) return;

  std::size_t checks = 0;
  // Opening PDFs is the costly step, so it comes after the name pass and looks only at files
  // nobody took. It goes file by file: each is opened once and compared with all entries still
  // waiting. Files that fail to open count against maxContentChecks too.
  for (std::size_t f = 0; f < tree.size() && !still.empty() && checks < options.maxContentChecks; ++f) {
    if (taken[f]) continue;
    ++checks;
    library::PaperMetadata read;
    try {
      const pdf::PdfFileInfo info = pdf::inspectPdfPath(tree[f].string(), options.pdfImport.cancel);
      read = library::decidePaperMetadata(
          pdf::readMetadataSources(info.path, info.sha256, options.pdfImport.cancel),
          tree[f].filename().string());
    } catch (const Cancelled&) {
      // Caught ahead of the general handler, which would otherwise risk taking a cancel for an
      // unreadable file and going on with the next one.
      throw;
    } catch (const std::exception&) {
      continue;  // an unreadable file matches nothing
    }
    const std::string doi = library::lowerAscii(read.doi);
    const std::string title = matchingKey(read.title);
    for (auto it = still.begin(); it != still.end(); ++it) {
      const BibEntry& entry = entries[*it];
      const bool byDoi = !doi.empty() && doi == library::lowerAscii(entry.doi);
      // Here the whole title must be equal, unlike the name pass, where the title may be just a
      // part of the file name.
      const bool byTitle = title.size() >= 8 && title == matchingKey(entry.title);
      if (byDoi || byTitle) {
        plans[*it].pdf = tree[f];
        taken[f] = true;
        // Erasing invalidates the iterator, so the loop has to stop here; a PDF goes to one entry
        // at most in any case.
        still.erase(it);
        break;
      }
    }
  }
}

// Writes what an entry says to its paper. Call apply() for each entry and then finish() once, or
// the queued tags, collections, notes and keys are never stored. The queue holds pointers to the
// entries, so their vector must neither move nor shrink before finish() returns.
class Applier {
 public:
  Applier(db::Database& db, BibImportSummary& summary) : db_(db), summary_(summary) {
    // Loaded once and kept up to date by collection(), which spares a query for each name.
    for (const json& row : db_.select(kCollectionsSql))
      collections_[library::lowerAscii(library::rows::text(row, "name"))] = library::rows::text(row, "id");
  }

  // The fields go through the metadata store's own transaction, one per entry; tags, collections, notes
  // and keys follow for many entries in one transaction each (finish()).
  void apply(const BibEntry& entry, const std::string& paperId) {
    fields(entry, paperId);
    // An entry that has nothing but fields is complete at this point and takes no place in a
    // batch.
    if (entry.keywords.empty() && entry.collections.empty() && entry.notes.empty() && entry.key.empty())
      return;
    pending_.emplace_back(&entry, paperId);
  }

  void finish() {
    constexpr std::size_t kEntriesPerTransaction = 200;
    // With 450 queued entries the ranges are 0 to 199, 200 to 399 and 400 to 449; std::min cuts
    // the last one short.
    for (std::size_t start = 0; start < pending_.size(); start += kEntriesPerTransaction) {
      const std::size_t end = std::min(pending_.size(), start + kEntriesPerTransaction);
      db_.runInTransaction([&](db::Executor& tx) {
        for (std::size_t i = start; i < end; ++i) organise(tx, *pending_[i].first, pending_[i].second);
      });
    }
    pending_.clear();
  }

 private:
  void organise(db::Executor& tx, const BibEntry& entry, const std::string& paperId) {
    for (const std::string& keyword : entry.keywords) {
      // Checked first so that tagsAdded counts new tags only, and a repeated import reports none.
      if (!tx.select(kPaperTagSql, {paperId, keyword}).empty()) continue;
      if (attempt(entry, "tag", [&] { library::addPaperTag(tx, paperId, keyword); })) ++summary_.tagsAdded;
    }
    for (const std::string& name : entry.collections) {
      const std::optional<std::string> id = collection(tx, entry, name);
      // A collection that could not be created has already been listed as refused, so the paper
      // just goes without it.
      if (id) attempt(entry, "collection", [&] { library::setCollectionMembership(tx, paperId, *id, true); });
    }
    for (const std::string& note : entry.notes) {
      if (!tx.select(kPaperNoteSql, {paperId, note}).empty()) continue;
      if (attempt(entry, "note", [&] { library::addPaperNote(tx, paperId, note); })) ++summary_.notesAdded;
    }
    key(tx, entry, paperId);
  }

  // Runs one write and turns a refusal by the Library into a line of the summary, so the remaining
  // values still go in. Other exceptions pass through and end the import.
  bool attempt(const BibEntry& entry, const std::string& field, const std::function<void()>& body) {
    try {
      body();
      return true;
    } catch (const AppError& error) {
      summary_.refused.push_back(refOf(entry, field + ": " + error.what()));
      return false;
    }
  }

  // The fields go in together; when the Library refuses one (a DOI another paper has, a year out of range),
  // the others still go in, one by one.
  void fields(const BibEntry& entry, const std::string& paperId) {
    // Empty values are left out, so an entry without a venue, say, does not blank the one the
    // paper has.
    json fields = json::object();
    if (!entry.title.empty()) fields["title"] = entry.title;
    if (!entry.authors.empty()) fields["authors"] = entry.authors;
    if (entry.year) fields["year"] = *entry.year;
    if (!entry.venue.empty()) fields["venue"] = entry.venue;
    if (!entry.doi.empty()) fields["doi"] = entry.doi;
    if (!entry.abstract.empty()) fields["abstract"] = entry.abstract;
    if (fields.empty()) return;
    try {
      // This is the usual path. If it throws, nothing is reported yet: the loop below repeats the
      // fields singly, and attempt() then names the ones that were refused.
      library::updatePaperMetadata(db_, paperId, fields);
      return;
    } catch (const AppError&) {
    }
    for (const auto& item : fields.items()) {
      const json one = {{item.key(), item.value()}};
      attempt(entry, item.key(), [&] { library::updatePaperMetadata(db_, paperId, one); });
    }
  }

  std::optional<std::string> collection(db::Executor& tx, const BibEntry& entry, const std::string& name) {
    // Trimmed and lower-cased, so " Reading" and "reading" from two entries lead to the same
    // collection. The name as first met is the one reported as created.
    const std::string lowered = library::lowerAscii(std::string(trimWhiteSpace(name)));
    const auto found = collections_.find(lowered);
    if (found != collections_.end()) return found->second;
    std::optional<std::string> id;
    if (attempt(entry, "collection", [&] { id = library::createCollection(tx, name); })) {
      // Remembered at once, so later entries with this name join the new collection instead of
      // creating another.
      collections_[lowered] = *id;
      summary_.collectionsCreated.push_back(std::string(trimWhiteSpace(name)));
    }
    return id;
  }

  void key(db::Executor& tx, const BibEntry& entry, const std::string& paperId) {
    // A key the Library would not accept is passed over without an entry in the summary; the paper
    // keeps the key it has.
    if (entry.key.empty() || !library::validCitationKey(entry.key)) return;
    // A paper without a key yields nullopt, which equals no string, so the key is then set.
    if (firstText(tx, kPaperKeySql, {paperId}) == entry.key) return;
    try {
      library::setCitationKey(tx, paperId, entry.key);
    } catch (const AppError&) {
      summary_.keysTaken.push_back(refOf(entry, entry.key));
    }
  }

  db::Database& db_;
  BibImportSummary& summary_;
  std::map<std::string, std::string> collections_;  // lower-cased name -> id
  std::vector<std::pair<const BibEntry*, std::string>> pending_;
};

json refsJson(const std::vector<EntryRef>& refs) {
  json out = json::array();
  for (const EntryRef& ref : refs)
    out.push_back({{"key", ref.key}, {"title", ref.title}, {"line", ref.line}, {"detail", ref.detail}});
  return out;
}

}  // namespace

// "Deep Learning: A Review" becomes "deeplearningareview", so spacing, punctuation and ASCII case
// make no difference. Letters beyond ASCII are copied as they are, with their case unchanged. Text
// made up of punctuation alone gives an empty key, which is why callers require a minimum length.
std::string matchingKey(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decodeUtf8At(text, i);
    if (c.codePoint < 0x80) {
      const char ascii = static_cast<char>(c.codePoint);
      if (std::isalnum(static_cast<unsigned char>(ascii)))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(ascii)));
    } else if (library::isContentCharacter(c.codePoint)) {
      out.append(text.substr(i, c.length));
    }
    i = c.end();
  }
  return out;
}

BibImportSummary importBibliography(db::Database& db, const std::string& path,
                                    const BibImportOptions& options) {
  const fs::path file(path);
  if (!file.is_absolute()) throw AppError("The bibliography file's path must be absolute.");
  const std::string text = readWholeFile(file);
  const BibFormat format = detectFormat(file.filename().string(), text);
  ParsedBibliography parsed = readBibliography(format, text);
  if (parsed.entries.empty()) throw AppError("The file holds no BibTeX, RIS or CSL JSON entries.");
  // If the bibliography was opened through a symbolic link, relative links and the tree search
  // start from the folder of the real file.
  const fs::path folder = fs::path(canonicalOf(file)).parent_path();

  BibImportSummary summary;
  summary.format = formatName(format);
  summary.entries = parsed.entries.size();
  summary.problems = std::move(parsed.problems);
  const std::vector<BibEntry>& entries = parsed.entries;

  // Has to be taken before importPdfFiles runs; afterwards a paper made in this run would look
  // like a duplicate.
  std::set<std::string> before;
  for (const json& row : db.select(kPaperIdsSql)) before.insert(library::rows::text(row, "id"));

  std::vector<Plan> plans(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The DOI is looked up ahead of the links, so a known paper's PDF is neither searched for nor
    // imported again.
    if (!entries[i].doi.empty()) {
      if (auto holder = firstText(db, kPaperByDoiSql, {entries[i].doi})) {
        plans[i].duplicateOf = *holder;
        continue;
      }
    }
    const Link link = resolveLinks(entries[i], folder);
    plans[i].pdf = link.file;
    plans[i].missingReason = link.file ? std::string() : link.reason.empty() ? "not found" : link.reason;
  }
  try {
    matchInTree(entries, plans, folder, options);
  } catch (const Cancelled&) {
    // Cancelled while looking through the folder: nothing was written yet.
    summary.cancelled = true;
    for (const BibEntry& entry : entries) summary.withoutPdf.push_back(refOf(entry, "import cancelled"));
    return summary;
  }

  std::vector<std::string> paths;
  std::set<std::string> listed;
  for (const Plan& plan : plans) {
    if (!plan.pdf) continue;
    const std::string canonical = canonicalOf(*plan.pdf);
    // Two entries may name the same PDF, directly or through a link. It is imported once, and both
    // entries find the paper later by its path.
    if (listed.insert(canonical).second) paths.push_back(canonical);
  }
  summary.pdfs = library::importPdfFiles(db, paths, options.pdfImport);
  summary.cancelled = summary.pdfs.cancelled;
  // Keyed by the path the import reports and looked up by canonical path below, so the two have to
  // be the same text.
  std::map<std::string, std::string> failures;
  for (const library::ImportFailure& failure : summary.pdfs.failed) failures[failure.path] = failure.error;

  Applier applier(db, summary);
  std::set<std::string> given;  // papers an earlier entry of this file already went to
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BibEntry& entry = entries[i];
    const Plan& plan = plans[i];
    std::string paperId = plan.duplicateOf;
    if (paperId.empty() && plan.pdf) {
      const std::string canonical = canonicalOf(*plan.pdf);
      auto found = firstText(db, kPaperByPathSql, {canonical});
      // The hash is worth computing only if the import ran to its end and did not report this file
      // as failed; in the other cases the reason is already known.
      if (!found && !failures.count(canonical) && !summary.cancelled) {
        // The same file is in the Library under another path.
        try {
          const pdf::PdfFileInfo info = pdf::inspectPdfPath(canonical);
          found = firstText(db, kPaperBySha256Sql, {info.sha256});
        } catch (const std::exception&) {
        }
      }
      if (!found) {
        const auto failure = failures.find(canonical);
        // A reported failure comes first, so its message is kept even when the import was
        // cancelled later. After a cancel, papers that did get in are found above and still take
        // their metadata.
        if (failure != failures.end()) {
          summary.failed.push_back(refOf(entry, canonical + ": " + failure->second));
        } else if (summary.cancelled) {
          summary.withoutPdf.push_back(refOf(entry, "import cancelled"));
        } else {
          summary.failed.push_back(refOf(entry, canonical + ": not imported"));
        }
        continue;
      }
      paperId = *found;
    }
    if (paperId.empty()) {
      summary.withoutPdf.push_back(refOf(entry, plan.missingReason));
      continue;
    }
    // Read before the insert below. If two entries share a new PDF, the first counts as imported
    // and the second as a duplicate, although neither paper was there before.
    const bool existed = before.count(paperId) > 0 || given.count(paperId) > 0;
    given.insert(paperId);
    if (existed) {
      ++summary.duplicates;
      summary.duplicateList.push_back(refOf(entry, paperId));
      // The entry has been listed by now, but its fields, tags and notes are dropped unless the
      // caller asked for them.
      if (!options.takeTheirMetadata) continue;
      ++summary.updated;
    } else {
      ++summary.imported;
    }
    applier.apply(entry, paperId);
  }
  // Also adds to the summary (tags, notes, new collections, taken keys), so it must come before
  // the return.
  applier.finish();
  return summary;
}

json toJson(const BibImportSummary& summary) {
  return {{"format", summary.format},
          {"entries", summary.entries},
          {"imported", summary.imported},
          {"duplicates", summary.duplicates},
          {"updated", summary.updated},
          {"withoutPdf", refsJson(summary.withoutPdf)},
          {"failed", refsJson(summary.failed)},
          {"duplicateList", refsJson(summary.duplicateList)},
          {"keysTaken", refsJson(summary.keysTaken)},
          {"refused", refsJson(summary.refused)},
          {"problems", summary.problems},
          {"collectionsCreated", summary.collectionsCreated},
          {"tagsAdded", summary.tagsAdded},
          {"notesAdded", summary.notesAdded},
          {"cancelled", summary.cancelled},
          {"pdfImport", library::toJson(summary.pdfs)}};
}

}  // namespace quorvel::bibimport
