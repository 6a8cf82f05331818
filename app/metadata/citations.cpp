// Citation export. BibTeX is written so that bibtex itself reads it: braces stay balanced whatever the text
// holds, names are given as "Family, Given", and non-ASCII text is left as UTF-8.
#include "app/metadata/citations.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "app/base/row_ids.h"
#include "app/base/row_values.h"
#include "app/base/unicode_text.h"
#include "app/metadata/paper_metadata.h"
#include "common/errors.h"
#include "common/utf8.h"
#include "db/settings.h"

namespace quorvel::library {
namespace {

using nlohmann::json;

constexpr const char* kSelectRecordSql = R"sql(
SELECT id, title, authors_json, year, venue, doi, abstract, citation_metadata_json FROM papers WHERE id = $1
)sql";

constexpr std::size_t kMaxExport = 20000;

std::string tidy(std::string_view text) {
  return std::string(trimWhiteSpace(collapseWhiteSpace(text)));
}

// Latin letters with accents folded to ASCII for keys; everything else outside ASCII is dropped.
std::string asciiFold(std::string_view utf8) {
  static const std::map<std::string, std::string> kFold{
      {"à", "a"},  {"á", "a"},  {"â", "a"}, {"ã", "a"},  {"ä", "a"}, {"å", "a"}, {"ā", "a"},  {"ą", "a"},
      {"æ", "ae"}, {"ç", "c"},  {"ć", "c"}, {"č", "c"},  {"ď", "d"}, {"đ", "d"}, {"è", "e"},  {"é", "e"},
      {"ê", "e"},  {"ë", "e"},  {"ē", "e"}, {"ę", "e"},  {"ě", "e"}, {"ğ", "g"}, {"ì", "i"},  {"í", "i"},
      {"î", "i"},  {"ï", "i"},  {"ı", "i"}, {"ł", "l"},  {"ñ", "n"}, {"ń", "n"}, {"ň", "n"},  {"ò", "o"},
      {"ó", "o"},  {"ô", "o"},  {"õ", "o"}, {"ö", "o"},  {"ø", "o"}, {"ő", "o"}, {"œ", "oe"}, {"ř", "r"},
      {"ś", "s"},  {"š", "s"},  {"ş", "s"}, {"ß", "ss"}, {"ť", "t"}, {"ù", "u"}, {"ú", "u"},  {"û", "u"},
      {"ü", "u"},  {"ū", "u"},  {"ů", "u"}, {"ű", "u"},  {"ý", "y"}, {"ÿ", "y"}, {"ź", "z"},  {"ż", "z"},
      {"ž", "z"},  {"þ", "th"}, {"ð", "d"}};
  std::string out;
  std::string piece;
  for (const Utf8Char& c : Utf8Chars(utf8)) {
    char32_t letter = c.codePoint;
    if (letter < 0x80) {
      const char ascii = static_cast<char>(std::tolower(static_cast<int>(letter)));
      if ((ascii >= 'a' && ascii <= 'z') || (ascii >= '0' && ascii <= '9')) out.push_back(ascii);
      continue;
    }
    // Capitals of Latin-1 (U+00C0 to U+00DE, without the multiplication sign) fold as their small letters.
    if (letter >= 0xC0 && letter <= 0xDE && letter != 0xD7) letter += 0x20;
    piece.clear();
    appendUtf8(piece, letter);
    const auto found = kFold.find(piece);
    if (found != kFold.end()) out += found->second;
  }
  return out;
}

const std::set<std::string>& stopWords() {
  static const std::set<std::string> kWords{"a",    "an",  "the",  "on",     "of",      "in",   "for",
                                            "and",  "to",  "with", "toward", "towards", "from", "by",
                                            "at",   "is",  "are",  "how",    "what",    "why",  "do",
                                            "does", "via", "into", "its",    "as",      "or",   "be"};
  return kWords;
}

std::string baseKey(const CitationRecord& record) {
  std::string family;
  if (!record.authors.empty()) family = asciiFold(familyName(record.authors.front()));
  std::string word;
  for (std::string_view piece : splitOnWhiteSpace(record.title)) {
    const std::string folded = asciiFold(piece);
    if (folded.empty() || stopWords().count(folded) > 0) continue;
    word = folded;
    break;
  }
  // Names without Latin letters (most Chinese names) give no readable key part.
  if (family.empty()) family = "paper";
  std::string key = family;
  if (record.year) key += std::to_string(*record.year);
  key += word;
  return key;
}

std::string bibtexEntryType(const CitationRecord& record) {
  const std::string venue = record.venue;
  std::string lower = venue;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("proceedings") != std::string::npos || lower.find("conference") != std::string::npos ||
      lower.find("workshop") != std::string::npos || lower.find("symposium") != std::string::npos)
    return "inproceedings";
  if (!venue.empty()) return "article";
  return "misc";
}

// "Family, Given" for bibtex and RIS; a name without a given part (most Chinese names) stays whole.
std::pair<std::string, std::string> splitName(const std::string& name) {
  const std::string family = familyName(name);
  std::string given;
  const auto comma = name.find(',');
  if (comma != std::string::npos) {
    given = tidy(name.substr(comma + 1));
  } else if (name.size() > family.size() &&
             name.compare(name.size() - family.size(), family.size(), family) == 0) {
    given = tidy(name.substr(0, name.size() - family.size()));
  } else if (name.rfind(family, 0) == 0 && name.find(' ') == std::string::npos) {
    // CJK: family name first, no space between.
    return {name, ""};
  }
  return {family, given};
}

std::string bibtexName(const std::string& name) {
  const auto [family, given] = splitName(name);
  const std::string escapedFamily = escapeBibtex(family);
  // A family name of several words is braced so bibtex keeps it whole.
  const std::string familyText =
      family.find(' ') != std::string::npos ? "{" + escapedFamily + "}" : escapedFamily;
  if (given.empty()) return familyText;
  return familyText + ", " + escapeBibtex(given);
}

std::string oneLine(const std::string& text) {
  return tidy(text);
}

void bibtexField(std::string& out, const char* name, const std::string& value) {
  if (value.empty()) return;
  out += "  ";
  out += name;
  out += " = {" + value + "},\n";
}

std::string formatBibtex(const std::vector<CitationRecord>& records, const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CitationRecord& r = records[i];
    const std::string type = bibtexEntryType(r);
    out += "@" + type + "{" + keys[i] + ",\n";
    bibtexField(out, "title", escapeBibtex(oneLine(r.title)));
    std::string authors;
    for (const std::string& author : r.authors) {
      if (!authors.empty()) authors += " and ";
      authors += bibtexName(author);
    }
    bibtexField(out, "author", authors);
    if (r.year) bibtexField(out, "year", std::to_string(*r.year));
    if (type == "article") bibtexField(out, "journal", escapeBibtex(oneLine(r.venue)));
    if (type == "inproceedings") bibtexField(out, "booktitle", escapeBibtex(oneLine(r.venue)));
    // DOIs and arXiv ids go as they are (reference managers read them verbatim); one with a brace could
    // unbalance the entry and is left out.
    if (r.doi.find_first_of("{}") == std::string::npos) bibtexField(out, "doi", oneLine(r.doi));
    if (!r.arxivId.empty() && r.arxivId.find_first_of("{}") == std::string::npos) {
      bibtexField(out, "eprint", r.arxivId);
      bibtexField(out, "archiveprefix", "arXiv");
    }
    bibtexField(out, "abstract", escapeBibtex(oneLine(r.abstract)));
    out += "}\n\n";
  }
  return out;
}

void risLine(std::string& out, const char* tag, const std::string& value) {
  if (value.empty()) return;
  out += tag;
  out += "  - " + value + "\r\n";
}

std::string formatRis(const std::vector<CitationRecord>& records, const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CitationRecord& r = records[i];
    const std::string type = bibtexEntryType(r);
    risLine(out, "TY", type == "article" ? "JOUR" : type == "inproceedings" ? "CONF" : "GEN");
    risLine(out, "ID", keys[i]);
    risLine(out, "TI", oneLine(r.title));
    for (const std::string& author : r.authors) {
      const auto [family, given] = splitName(author);
      risLine(out, "AU", given.empty() ? family : family + ", " + given);
    }
    if (r.year) risLine(out, "PY", std::to_string(*r.year));
    risLine(out, type == "inproceedings" ? "T2" : "JO", oneLine(r.venue));
    risLine(out, "DO", oneLine(r.doi));
    if (!r.arxivId.empty()) risLine(out, "UR", "https://arxiv.org/abs/" + r.arxivId);
    risLine(out, "AB", oneLine(r.abstract));
    out += "ER  - \r\n\r\n";
  }
  return out;
}

std::string formatCslJson(const std::vector<CitationRecord>& records, const std::vector<std::string>& keys) {
  json items = json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CitationRecord& r = records[i];
    const std::string type = bibtexEntryType(r);
    json item{{"id", keys[i]},
              {"type", type == "article"         ? "article-journal"
                       : type == "inproceedings" ? "paper-conference"
                                                 : "article"},
              {"title", r.title}};
    json authors = json::array();
    for (const std::string& author : r.authors) {
      const auto [family, given] = splitName(author);
      if (given.empty()) {
        authors.push_back({{"literal", family}});
      } else {
        authors.push_back({{"family", family}, {"given", given}});
      }
    }
    if (!authors.empty()) item["author"] = authors;
    if (r.year) item["issued"] = {{"date-parts", json::array({json::array({*r.year})})}};
    if (!r.venue.empty()) item["container-title"] = r.venue;
    if (!r.doi.empty()) item["DOI"] = r.doi;
    if (!r.arxivId.empty()) item["URL"] = "https://arxiv.org/abs/" + r.arxivId;
    if (!r.abstract.empty()) item["abstract"] = r.abstract;
    items.push_back(std::move(item));
  }
  return items.dump(2) + "\n";
}

}  // namespace

CitationFormat citationFormatNamed(const std::string& name) {
  if (name == "bibtex") return CitationFormat::Bibtex;
  if (name == "ris") return CitationFormat::Ris;
  if (name == "csl-json") return CitationFormat::CslJson;
  throw AppError("Citations can be exported as bibtex, ris or csl-json.");
}

std::vector<CitationRecord> loadCitationRecords(db::Executor& db, const std::vector<std::string>& paperIds) {
  if (paperIds.empty()) throw AppError("Choose at least one paper to export.");
  if (paperIds.size() > kMaxExport) throw AppError("At most 20000 papers can be exported at once.");
  std::vector<CitationRecord> records;
  std::set<std::string> seen;
  for (const std::string& id : paperIds) {
    if (!seen.insert(id).second) continue;
    const json found = db.select(kSelectRecordSql, {id});
    if (found.empty()) throw AppError("A chosen paper is no longer in the local Library.");
    const json& row = found.at(0);
    CitationRecord record;
    record.id = id;
    record.title = rows::text(row, "title");
    const json authors = json::parse(rows::text(row, "authors_json", "[]"), nullptr, false);
    if (authors.is_array()) {
      for (const json& author : authors)
        if (author.is_string() && !tidy(author.get<std::string>()).empty())
          record.authors.push_back(tidy(author.get<std::string>()));
    }
    if (const auto year = rows::optInteger(row, "year")) record.year = static_cast<int>(*year);
    record.venue = rows::text(row, "venue");
    record.doi = rows::text(row, "doi");
    record.abstract = rows::text(row, "abstract");
    const json citation = json::parse(rows::text(row, "citation_metadata_json", "{}"), nullptr, false);
    if (citation.is_object() && citation.contains("arxivId") && citation["arxivId"].is_string())
      record.arxivId = citation["arxivId"].get<std::string>();
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> citationKeys(const std::vector<CitationRecord>& records) {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::size_t>> byBase;
  for (std::size_t i = 0; i < records.size(); ++i) {
    keys.push_back(baseKey(records[i]));
    byBase[keys.back()].push_back(i);
  }
  for (auto& [base, members] : byBase) {
    if (members.size() < 2) continue;
    // Suffixes follow the papers' titles and ids, not the order asked for, so a key stays the same when
    // the same papers are exported again in another order.
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(records[a].title, records[a].id) < std::tie(records[b].title, records[b].id);
    });
    for (std::size_t n = 0; n < members.size(); ++n) {
      std::string suffix;
      std::size_t value = n;
      do {
        suffix.insert(suffix.begin(), static_cast<char>('a' + value % 26));
        value = value / 26;
      } while (value-- > 0);
      keys[members[n]] = base + suffix;
    }
  }
  // A suffixed key could meet another paper's plain key ("smith2020a" from "smith2020" + "a"); such a
  // clash is settled with a further number.
  std::set<std::string> used;
  for (std::string& key : keys) {
    std::string unique = key;
    for (int n = 2; used.count(unique) > 0; ++n) unique = key + "-" + std::to_string(n);
    used.insert(unique);
    key = unique;
  }
  return keys;
}

std::string formatCitations(const std::vector<CitationRecord>& records, CitationFormat format) {
  const std::vector<std::string> keys = citationKeys(records);
  switch (format) {
    case CitationFormat::Bibtex:
      return formatBibtex(records, keys);
    case CitationFormat::Ris:
      return formatRis(records, keys);
    case CitationFormat::CslJson:
      return formatCslJson(records, keys);
  }
  return {};
}

const char* citationFileExtension(CitationFormat format) {
  switch (format) {
    case CitationFormat::Bibtex:
      return ".bib";
    case CitationFormat::Ris:
      return ".ris";
    case CitationFormat::CslJson:
      return ".json";
  }
  return ".txt";
}

namespace {

// The export's temporary files that exist or may exist, as [{"path", "pid", "run"}]: a kill between making
// one and renaming it leaves it behind, and this is how the next start finds it.
constexpr char kExportTemporariesSetting[] = "export_temporary_files";
constexpr char kTemporaryMark[] = ".quorvel-";
// The endings of every file an export writes: citations here, the literature matrix and the model diagrams
// in app/intelligence.
constexpr const char* kExportExtensions[] = {".bib", ".ris", ".json", ".csv", ".xlsx", ".md", ".svg", ".png"};

// Tells this run's records from those of earlier runs that had the same process id.
const std::string& runId() {
  static const std::string id = newRowId();
  return id;
}

json recordedTemporaries(db::Executor& tx) {
  const std::optional<json> stored = db::readSetting(tx, kExportTemporariesSetting);
  return stored && stored->is_array() ? *stored : json::array();
}

void recordTemporary(db::Database& db, const std::string& path) {
  db.runInTransaction([&](db::Executor& tx) {
    json records = recordedTemporaries(tx);
    records.push_back({{"path", path}, {"pid", static_cast<std::int64_t>(::getpid())}, {"run", runId()}});
    db::writeSetting(tx, kExportTemporariesSetting, records);
  });
}

// A record's fields, or empty ones when the record is not what recordTemporary writes.
std::string recordText(const json& record, const char* key) {
  const auto found = record.is_object() ? record.find(key) : record.end();
  return record.is_object() && found != record.end() && found->is_string() ? found->get<std::string>()
                                                                           : std::string();
}
std::int64_t recordPid(const json& record) {
  const auto found = record.is_object() ? record.find("pid") : record.end();
  return record.is_object() && found != record.end() && found->is_number_integer()
             ? found->get<std::int64_t>()
             : 0;
}

void forgetTemporary(db::Database& db, const std::string& path) {
  db.runInTransaction([&](db::Executor& tx) {
    const json records = recordedTemporaries(tx);
    json kept = json::array();
    for (const json& record : records) {
      if (recordText(record, "path") != path || recordText(record, "run") != runId()) kept.push_back(record);
    }
    if (kept.size() != records.size()) db::writeSetting(tx, kExportTemporariesSetting, kept);
  });
}

// The name saveCitationFile gives the temporary file of `target` in process `pid`.
std::filesystem::path temporaryFor(const std::filesystem::path& target, std::int64_t pid) {
  return target.parent_path() / ("." + target.filename().string() + kTemporaryMark + std::to_string(pid));
}

// A regular file (not a link) at an absolute path whose name is one an export of process `pid` makes, so a
// damaged record can never make the clean-up remove anything else.
bool isStaleExportFile(const std::filesystem::path& file, std::int64_t pid) {
  const std::string name = file.filename().string();
  const std::string mark = kTemporaryMark + std::to_string(pid);
  if (!file.is_absolute() || name.size() <= mark.size() + 1 || name.front() != '.' || !name.ends_with(mark)) {
    return false;
  }
  std::string target = name.substr(1, name.size() - mark.size() - 1);
  std::transform(target.begin(), target.end(), target.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  bool exported = false;
  for (const char* extension : kExportExtensions) exported = exported || target.ends_with(extension);
  if (!exported) return false;
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::size_t removeStaleExportFiles(db::Database& db) {
  std::size_t removed = 0;
  // In one transaction with the records: an export of this run records its file before making it, so a
  // path it is writing is always seen here as its own, even when an earlier run with the same process id
  // left the same name behind.
  db.runInTransaction([&](db::Executor& tx) {
    const json records = recordedTemporaries(tx);
    std::set<std::string> ours;
    for (const json& record : records) {
      if (recordText(record, "run") == runId()) ours.insert(recordText(record, "path"));
    }
    json kept = json::array();
    for (const json& record : records) {
      const std::string path = recordText(record, "path");
      const std::int64_t pid = recordPid(record);
      const bool alive =
          pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
      // Its own exports are still writing; a process of that id still running is left alone (it cannot be
      // this program, of which one runs per Library).
      if (recordText(record, "run") == runId() || alive) {
        kept.push_back(record);
        continue;
      }
      if (ours.count(path) == 0 && isStaleExportFile(path, pid)) {
        std::error_code ignored;
        if (std::filesystem::remove(path, ignored)) ++removed;
      }
    }
    if (kept.size() != records.size()) db::writeSetting(tx, kExportTemporariesSetting, kept);
  });
  return removed;
}

void saveCitationFile(db::Database& db, const std::string& path, const std::string& text,
                      CitationFormat format) {
  const std::string extension = citationFileExtension(format);
  std::string lower = path;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (path.empty() || path.front() != '/') throw AppError("Citations can only be saved to a full path.");
  if (lower.size() <= extension.size() ||
      lower.compare(lower.size() - extension.size(), extension.size(), extension) != 0) {
    throw AppError("Citations in this format are saved to a file ending in " + extension + ".");
  }
  saveExportFile(db, path, text, "Unable to write the citation file: ");
}

void saveExportFile(db::Database& db, const std::string& path, const std::string& text,
                    const std::string& failure) {
  const std::filesystem::path target(path);
  const std::filesystem::path temporary = temporaryFor(target, ::getpid());
  recordTemporary(db, temporary.string());
  const auto forget = [&] { forgetTemporary(db, temporary.string()); };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    const int openError = errno;
    forget();
    throw BareError(failure + std::string(std::strerror(openError)));
  }
  std::size_t written = 0;
  int error = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errno != 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // rename replaces a link at the target itself, never the file it points to.
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    forget();
    throw BareError(failure + std::string(std::strerror(error)));
  }
  try {
    forget();
  } catch (const std::exception&) {
    // The file is saved. The record left behind names a path that no longer exists, which the clean-up at
    // the next start only forgets.
  }
}

std::string escapeBibtex(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // bibtex counts braces even after a backslash, so literal braces are written as commands.
      case '{':
        out += "\\textbraceleft{}";
        break;
      case '}':
        out += "\\textbraceright{}";
        break;
      case '\\':
        out += "\\textbackslash{}";
        break;
      case '&':
        out += "\\&";
        break;
      case '%':
        out += "\\%";
        break;
      case '$':
        out += "\\$";
        break;
      case '#':
        out += "\\#";
        break;
      case '_':
        out += "\\_";
        break;
      case '~':
        out += "\\textasciitilde{}";
        break;
      case '^':
        out += "\\textasciicircum{}";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace quorvel::library
