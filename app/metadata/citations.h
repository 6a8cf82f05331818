// Citations of Library papers as BibTeX, RIS or CSL JSON, and their citation keys. Keys are readable (family
// name, year, first significant title word: "garcia2021trust"). A paper's key is proposed at its first export
// (assignCitationKeys), kept with the paper from then on and unique in the Library, so a document that cites
// it stays right; the researcher may change it (setCitationKey). Every room that gives papers keys (exports,
// bound bibliography files, imports that bring keys of their own) goes through the functions here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::library {

struct CitationRecord {
  std::string id;  // paper id
  std::string title;
  std::vector<std::string> authors;
  std::optional<int> year;
  std::string venue;
  std::string doi;
  std::string abstract;
  std::string arxivId;
  std::string key;  // the stored citation key; empty until one is given
  // Further fields when the paper's citation metadata holds them (an import brings them).
  std::string volume;
  std::string issue;
  std::string pages;
  std::string publisher;
  std::string url;
  std::string language;  // "zh" for a Chinese title, else the paper's original language when known
};

enum class CitationFormat { Bibtex, Ris, CslJson };

// "bibtex", "ris" or "csl-json"; throws AppError for any other name.
CitationFormat citationFormatNamed(const std::string& name);

// The papers in the order of `paperIds` (an id named twice is exported once). Throws AppError when the list
// is empty or an id is not in the Library.
std::vector<CitationRecord> loadCitationRecords(db::Executor& db, const std::vector<std::string>& paperIds);

// One key per record, in order, unique among them: the records' stored keys, and for those without one a
// proposal that stays the same for the same papers whatever their order.
std::vector<std::string> citationKeys(const std::vector<CitationRecord>& records);

// Gives each record without a stored key one, unique in the whole Library (without regard to letter case),
// stores it with the paper and sets `key`. Records that have a key keep it.
void assignCitationKeys(db::Database& db, std::vector<CitationRecord>& records);

struct CitationKeyState {
  std::string key;       // the stored key; empty when the paper has none yet
  std::string proposed;  // without one: the key its first export would give it now
};

// A paper's key as the drawer shows it, without giving it one. Throws AppError for a paper not in the
// Library.
CitationKeyState citationKeyOf(db::Executor& db, const std::string& paperId);

// Whether `key` may be a citation key: 1 to 100 characters, none of them white space or one of , { } ( ) " #
// % ' = ~ \ (which bibtex and biber read as syntax).
bool validCitationKey(const std::string& key);

// The researcher's own key for a paper. Throws AppError for an invalid key, a key another paper has, or a
// paper not in the Library.
void setCitationKey(db::Executor& db, const std::string& paperId, const std::string& key);

// An author that is an organisation ("CTEX.ORG", "World Health Organization",
// "全国信息与文献标准化技术委员会"): written whole (in braces for bibtex, as a literal name in CSL JSON),
// never split into family and given.
bool isCorporateName(const std::string& name);

std::string formatCitations(const std::vector<CitationRecord>& records, CitationFormat format);

// The file name ending a saved export must have: ".bib", ".ris" or ".json".
const char* citationFileExtension(CitationFormat format);

// Writes `text` to the absolute `path` the researcher chose in the save dialog, replacing the file there
// through a temporary file beside it (".<name>.quorvel-<pid>") and a rename, so the old file survives a
// failed write. The temporary file's path is recorded in the Library before the file is made and forgotten
// once it is renamed or removed, so one that a killed program left behind is removed at the next start
// (removeStaleExportFiles). Refuses (AppError) a relative path or one not ending in the format's
// extension: an export never writes any other kind of file. Throws BareError when the folder cannot be
// written.
void saveCitationFile(db::Database& db, const std::string& path, const std::string& text,
                      CitationFormat format);

// The same replacement through a recorded temporary file, for the exports of other rooms: `path` must be
// absolute and end in .bib, .ris, .json, .csv, .xlsx, .md, .svg, .png, .html, .rtf or .txt (the endings the
// clean-up knows), which the caller checks. A failure throws BareError whose message is `failure` followed by
// the system's reason.
void saveExportFile(db::Database& db, const std::string& path, const std::string& text,
                    const std::string& failure);

// Removes the temporary export files recorded by runs of the program that have ended (their process is
// gone), and forgets them: only a regular file, not a link, whose name is the one the export made. Safe to
// run while exports of this run go on. Returns how many files it removed.
std::size_t removeStaleExportFiles(db::Database& db);

// Text with BibTeX's special characters escaped ({ } & % $ # _ \ ~ ^); UTF-8 is kept as it is.
std::string escapeBibtex(const std::string& text);

}  // namespace quorvel::library
