// Citation export. BibTeX is written so that bibtex and biber read it without a warning and keep what the
// researcher typed: braces stay balanced whatever the text holds, the whole title is braced once more so no
// style changes its case ("CTeX FAQ", "xeCJK"), names are given as "Family, Given" and organisations in
// braces, an entry without authors has a `key` to sort by, the entry type is one whose required fields the
// paper has, and non-ASCII text is left as UTF-8.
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
SELECT id, title, authors_json, year, venue, doi, abstract, citation_metadata_json, original_language,
       citation_key
FROM papers WHERE id = $1
)sql";

constexpr const char* kStoredKeysSql =
    "SELECT lower(citation_key) AS key FROM papers WHERE citation_key IS NOT NULL";
constexpr const char* kStoreKeySql =
    "UPDATE papers SET citation_key = $1 WHERE id = $2 AND citation_key IS NULL";
constexpr const char* kKeyHolderSql =
    "SELECT id FROM papers WHERE lower(citation_key) = lower($1) AND id <> $2 LIMIT 1";
constexpr const char* kSetKeySql = "UPDATE papers SET citation_key = $1 WHERE id = $2";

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

// What the paper is, by its venue: "inproceedings", "article" or "misc".
std::string venueKind(const CitationRecord& record) {
  const std::string lower = lowerAscii(record.venue);
  if (lower.find("proceedings") != std::string::npos || lower.find("conference") != std::string::npos ||
      lower.find("workshop") != std::string::npos || lower.find("symposium") != std::string::npos)
    return "inproceedings";
  if (!record.venue.empty()) return "article";
  return "misc";
}

// The BibTeX type: @article and @inproceedings only when the paper has every field the standard styles
// require of them (author, title, venue, year), or bibtex warns; @misc otherwise, with the venue as
// howpublished.
std::string bibtexEntryType(const CitationRecord& record) {
  const std::string kind = venueKind(record);
  if (kind != "misc" && !record.authors.empty() && record.year && !tidy(record.title).empty()) return kind;
  return "misc";
}

bool containsWord(const std::string& lowerText, std::string_view word) {
  for (std::size_t at = lowerText.find(word); at != std::string::npos; at = lowerText.find(word, at + 1)) {
    const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(lowerText[at - 1]));
    const std::size_t end = at + word.size();
    const bool endsWord =
        end == lowerText.size() || !std::isalpha(static_cast<unsigned char>(lowerText[end]));
    if (startsWord && endsWord) return true;
  }
  return false;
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
  if (isCorporateName(name)) return "{" + escapeBibtex(name) + "}";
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
    const std::string title = escapeBibtex(oneLine(r.title));
    // The title's own case is kept by every style: the researcher's text, not a style's guess.
    if (!title.empty()) bibtexField(out, "title", "{" + title + "}");
    std::string authors;
    for (const std::string& author : r.authors) {
      if (!authors.empty()) authors += " and ";
      authors += bibtexName(author);
    }
    bibtexField(out, "author", authors);
    // Styles sort and label an entry by its authors; without them, by this key.
    if (authors.empty()) bibtexField(out, "key", title.empty() ? keys[i] : title);
    if (r.year) bibtexField(out, "year", std::to_string(*r.year));
    if (type == "article") bibtexField(out, "journal", escapeBibtex(oneLine(r.venue)));
    if (type == "inproceedings") bibtexField(out, "booktitle", escapeBibtex(oneLine(r.venue)));
    if (type == "misc") bibtexField(out, "howpublished", escapeBibtex(oneLine(r.venue)));
    bibtexField(out, "volume", escapeBibtex(oneLine(r.volume)));
    bibtexField(out, "number", escapeBibtex(oneLine(r.issue)));
    bibtexField(out, "pages", escapeBibtex(oneLine(r.pages)));
    bibtexField(out, "publisher", escapeBibtex(oneLine(r.publisher)));
    // DOIs and arXiv ids go as they are (reference managers read them verbatim); one with a brace could
    // unbalance the entry and is left out.
    if (r.doi.find_first_of("{}") == std::string::npos) bibtexField(out, "doi", oneLine(r.doi));
    if (!r.arxivId.empty() && r.arxivId.find_first_of("{}") == std::string::npos) {
      bibtexField(out, "eprint", r.arxivId);
      bibtexField(out, "archiveprefix", "arXiv");
    }
    if (!r.url.empty() && r.url.find_first_of("{} ") == std::string::npos) bibtexField(out, "url", r.url);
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
    const std::string type = venueKind(r);
    risLine(out, "TY", type == "article" ? "JOUR" : type == "inproceedings" ? "CONF" : "GEN");
    risLine(out, "ID", keys[i]);
    risLine(out, "TI", oneLine(r.title));
    for (const std::string& author : r.authors) {
      const auto [family, given] = splitName(author);
      risLine(out, "AU", given.empty() ? family : family + ", " + given);
    }
    if (r.year) risLine(out, "PY", std::to_string(*r.year));
    risLine(out, type == "inproceedings" ? "T2" : "JO", oneLine(r.venue));
    risLine(out, "VL", oneLine(r.volume));
    risLine(out, "IS", oneLine(r.issue));
    risLine(out, "SP", oneLine(r.pages));
    risLine(out, "PB", oneLine(r.publisher));
    risLine(out, "DO", oneLine(r.doi));
    if (!r.url.empty()) {
      risLine(out, "UR", oneLine(r.url));
    } else if (!r.arxivId.empty()) {
      risLine(out, "UR", "https://arxiv.org/abs/" + r.arxivId);
    }
    risLine(out, "AB", oneLine(r.abstract));
    out += "ER  - \r\n\r\n";
  }
  return out;
}

std::string formatCslJson(const std::vector<CitationRecord>& records, const std::vector<std::string>& keys) {
  json items = json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const CitationRecord& r = records[i];
    const std::string type = venueKind(r);
    json item{{"id", keys[i]},
              {"citation-key", keys[i]},
              {"type", type == "article"         ? "article-journal"
                       : type == "inproceedings" ? "paper-conference"
                                                 : "article"},
              {"title", r.title}};
    json authors = json::array();
    for (const std::string& author : r.authors) {
      const auto [family, given] = splitName(author);
      if (given.empty() || isCorporateName(author)) {
        authors.push_back({{"literal", given.empty() ? family : author}});
      } else {
        authors.push_back({{"family", family}, {"given", given}});
      }
    }
    if (!authors.empty()) item["author"] = authors;
    if (r.year) item["issued"] = {{"date-parts", json::array({json::array({*r.year})})}};
    if (!r.venue.empty()) item["container-title"] = r.venue;
    const std::pair<const char*, const std::string*> optionalFields[] = {
        {"volume", &r.volume}, {"issue", &r.issue},         {"page", &r.pages},
        {"DOI", &r.doi},       {"publisher", &r.publisher}, {"language", &r.language}};
    for (const auto& [name, value] : optionalFields)
      if (!value->empty()) item[name] = *value;
    if (!r.url.empty()) {
      item["URL"] = r.url;
    } else if (!r.arxivId.empty()) {
      item["URL"] = "https://arxiv.org/abs/" + r.arxivId;
    }
    if (!r.abstract.empty()) item["abstract"] = r.abstract;
    items.push_back(std::move(item));
  }
  return items.dump(2) + "\n";
}

// "zh" when the title is written in Chinese (so a style's rules for Chinese entries apply), "ja" and "ko"
// likewise; else the paper's recorded original language, when it is a language tag.
std::string languageOf(const CitationRecord& record, const std::string& originalLanguage) {
  bool han = false;
  bool kana = false;
  bool hangul = false;
  for (const Utf8Char& c : Utf8Chars(record.title)) {
    han = han || isHanCharacter(c.codePoint);
    kana = kana || isKanaCharacter(c.codePoint);
    hangul = hangul || isHangulCharacter(c.codePoint);
  }
  if (kana) return "ja";
  if (hangul) return "ko";
  if (han) return "zh";
  const std::string tag = tidy(originalLanguage);
  const bool isTag =
      !tag.empty() && tag.size() <= 12 &&
      std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; });
  return isTag ? tag : std::string();
}

std::string suffixFor(std::size_t n) {
  std::string suffix;
  std::size_t value = n;
  do {
    suffix.insert(suffix.begin(), static_cast<char>('a' + value % 26));
    value = value / 26;
  } while (value-- > 0);
  return suffix;
}

}  // namespace

bool isCorporateName(const std::string& name) {
  static const char* const kWords[] = {
      "organization", "organisation", "association", "society", "institute",    "institution", "university",
      "committee",    "consortium",   "foundation",  "council", "group",        "team",        "project",
      "agency",       "department",   "ministry",    "office",  "inc",          "ltd",         "llc",
      "corporation",  "company",      "laboratory",  "center",  "centre",       "federation",  "union",
      "board",        "commission",   "bureau",      "network", "collaboration"};
  static const char* const kCjkEndings[] = {"委员会", "协会", "學會",   "学会", "研究院", "研究所",
                                            "大学",   "大學", "公司",   "中心", "集团",   "小组",
                                            "出版社", "联盟", "委員會", "協會"};
  const std::string text = tidy(name);
  if (text.empty()) return false;
  for (const char* ending : kCjkEndings)
    if (text.ends_with(ending)) return true;
  const std::string lower = lowerAscii(text);
  for (const char* word : kWords)
    if (containsWord(lower, word)) return true;
  // One word of Latin letters with a dot or in capitals ("CTEX.ORG", "IEEE", "W3C") is no person's name.
  if (text.find(' ') != std::string::npos) return false;
  bool latin = false;
  bool small = false;
  bool dot = false;
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
    latin = latin || std::isalpha(c);
    small = small || std::islower(c);
    dot = dot || c == '.';
  }
  return latin && (dot || (!small && text.size() >= 2));
}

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
    const auto citationText = [&](const char* name) {
      const auto found = citation.is_object() ? citation.find(name) : citation.end();
      if (!citation.is_object() || found == citation.end()) return std::string();
      if (found->is_string()) return tidy(found->get<std::string>());
      if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
      return std::string();
    };
    record.arxivId = citationText("arxivId");
    record.volume = citationText("volume");
    record.issue = citationText("issue");
    record.pages = citationText("pages");
    record.publisher = citationText("publisher");
    record.url = citationText("url");
    record.language = languageOf(record, rows::text(row, "original_language"));
    record.key = rows::text(row, "citation_key");
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> citationKeys(const std::vector<CitationRecord>& records) {
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::size_t>> byBase;
  for (std::size_t i = 0; i < records.size(); ++i) {
    keys.push_back(records[i].key.empty() ? baseKey(records[i]) : records[i].key);
    if (records[i].key.empty()) byBase[keys.back()].push_back(i);
  }
  for (auto& [base, members] : byBase) {
    if (members.size() < 2) continue;
    // Suffixes follow the papers' titles and ids, not the order asked for, so a key stays the same when
    // the same papers are exported again in another order.
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(records[a].title, records[a].id) < std::tie(records[b].title, records[b].id);
    });
    for (std::size_t n = 0; n < members.size(); ++n) keys[members[n]] = base + suffixFor(n);
  }
  // A suffixed key could meet another paper's plain key ("smith2020a" from "smith2020" + "a"); such a
  // clash is settled with a further number.
  // Stored keys are taken first: they never change.
  std::set<std::string> used;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!records[i].key.empty()) used.insert(lowerAscii(keys[i]));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].key.empty()) continue;
    std::string unique = keys[i];
    for (int n = 2; used.count(lowerAscii(unique)) > 0; ++n) unique = keys[i] + "-" + std::to_string(n);
    used.insert(lowerAscii(unique));
    keys[i] = unique;
  }
  return keys;
}

namespace {

// Keys for the records without one: a stored key where one was given since they were read, else the
// proposal made unique among every key of the Library; written to the papers when `store` is set.
void giveKeys(db::Executor& tx, std::vector<CitationRecord>& records, bool store) {
  std::set<std::string> taken;
  for (const json& row : tx.select(kStoredKeysSql, {})) taken.insert(rows::text(row, "key"));
  std::vector<std::size_t> fresh;
  std::vector<CitationRecord> unkeyed;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].key.empty()) continue;
    const json stored = tx.select("SELECT citation_key FROM papers WHERE id = $1", {records[i].id});
    const std::string key = stored.empty() ? std::string() : rows::text(stored.at(0), "citation_key");
    if (!key.empty()) {
      records[i].key = key;
      continue;
    }
    fresh.push_back(i);
    unkeyed.push_back(records[i]);
  }
  const std::vector<std::string> proposals = citationKeys(unkeyed);
  for (std::size_t n = 0; n < fresh.size(); ++n) {
    CitationRecord& record = records[fresh[n]];
    std::string key = proposals[n];
    const std::string base = baseKey(record);
    for (std::size_t s = 0; taken.count(lowerAscii(key)) > 0; ++s) key = base + suffixFor(s);
    taken.insert(lowerAscii(key));
    if (store) tx.execute(kStoreKeySql, {key, record.id});
    record.key = key;
  }
}

}  // namespace

void assignCitationKeys(db::Database& db, std::vector<CitationRecord>& records) {
  const bool complete =
      std::all_of(records.begin(), records.end(), [](const CitationRecord& r) { return !r.key.empty(); });
  if (complete) return;
  db.runInTransaction([&](db::Executor& tx) { giveKeys(tx, records, true); });
}

CitationKeyState citationKeyOf(db::Executor& db, const std::string& paperId) {
  std::vector<CitationRecord> records = loadCitationRecords(db, {paperId});
  CitationKeyState state;
  state.key = records.front().key;
  if (state.key.empty()) {
    giveKeys(db, records, false);
    state.proposed = records.front().key;
  }
  return state;
}

bool validCitationKey(const std::string& key) {
  if (key.empty() || key.size() > 100 || !isValidUtf8(key)) return false;
  for (const Utf8Char& c : Utf8Chars(key)) {
    if (isUnicodeWhiteSpace(c.codePoint) || c.codePoint < 0x20) return false;
    if (c.codePoint < 0x80 &&
        std::string_view(",{}()\"#%'=~\\").find(static_cast<char>(c.codePoint)) != std::string_view::npos)
      return false;
  }
  return true;
}

void setCitationKey(db::Executor& db, const std::string& paperId, const std::string& key) {
  if (!validCitationKey(key)) {
    throw AppError(
        "A citation key is 1 to 100 characters without spaces or any of , { } ( ) \" # % ' = ~ \\.");
  }
  if (db.select("SELECT id FROM papers WHERE id = $1", {paperId}).empty()) {
    throw AppError("A chosen paper is no longer in the local Library.");
  }
  if (!db.select(kKeyHolderSql, {key, paperId}).empty()) {
    throw AppError("Another paper already has this citation key.");
  }
  db.execute(kSetKeySql, {key, paperId});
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
// The endings of every file an export writes: citations here, formatted bibliographies in app/bibliography,
// the literature matrix and the model diagrams in app/intelligence.
constexpr const char* kExportExtensions[] = {".bib", ".ris", ".json", ".csv", ".xlsx", ".md",
                                             ".svg", ".png", ".html", ".rtf", ".txt"};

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
