// RIS as reference managers export it: "TY  - " opens a record, "ER  - " ends it, one tag per line, and a
// line without a tag continues the field before it.
#include <algorithm>
#include <cctype>

#include "app/base/unicode_text.h"
#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace quorvel::bibimport {
namespace {

// "AU  - Name": two capitals or digits, spaces, a hyphen. Returns the tag and sets `value`.
std::string tagOf(std::string_view line, std::string_view& value) {
  // "ER -" has four bytes and is handled here; "ER  -" has five and takes the general path below.
  if (line.size() < 5) {
    // "ER  -" with nothing after it.
    if (line.size() >= 2 && std::isupper(static_cast<unsigned char>(line[0])) &&
        std::isalnum(static_cast<unsigned char>(line[1])) &&
        line.substr(2).find('-') != std::string_view::npos && trimWhiteSpace(line.substr(2)) == "-") {
      value = {};
      return std::string(line.substr(0, 2));
    }
    return {};
  }
  // The casts matter: passing a negative char to the cctype functions is undefined, and UTF-8
  // bytes can be negative.
  if (!std::isupper(static_cast<unsigned char>(line[0])) ||
      !std::isalnum(static_cast<unsigned char>(line[1])))
    return {};
  std::size_t i = 2;
  while (i < line.size() && line[i] == ' ') ++i;
  // At least one space must stand before the hyphen, so a continuation line starting "AB-initio"
  // is not read as a tag. In "AU  - Name", i stops at 4.
  if (i == 2 || i >= line.size() || line[i] != '-') return {};
  ++i;
  // The value is a view into the caller's line, so it must be copied before that text goes away;
  // addField does so.
  value = trimWhiteSpace(line.substr(i));
  return std::string(line.substr(0, 2));
}

void addUnique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
    list.push_back(std::move(item));
}

// "Smith, John" as "John Smith"; "张, 三" as "张三".
std::string risName(std::string_view raw) {
  const std::string name(trimWhiteSpace(raw));
  const std::size_t comma = name.find(',');
  if (comma == std::string::npos) return name;
  const std::string last(trimWhiteSpace(std::string_view(name).substr(0, comma)));
  std::string first(trimWhiteSpace(std::string_view(name).substr(comma + 1)));
  // "Smith, John, Jr."
  std::string junior;
  const std::size_t second = first.find(',');
  // For "Smith, John, Jr." the first split leaves "John, Jr.", the second gives "John" and "Jr.",
  // and the result is "John Smith, Jr."
  if (second != std::string::npos) {
    junior = std::string(trimWhiteSpace(std::string_view(first).substr(second + 1)));
    first = std::string(trimWhiteSpace(std::string_view(first).substr(0, second)));
  }
  // "Smith," has nothing after the comma and comes back as "Smith", without a stray space.
  if (first.empty()) return last;
  const bool cjk = !last.empty() && isCjkCharacter(decodeUtf8At(last, 0).codePoint);
  std::string display = cjk ? last + first : first + " " + last;
  if (!junior.empty()) display += ", " + junior;
  return display;
}

// What is gathered between a TY line and its ER line. lastTag tells continueField which field a
// line without a tag belongs to.
struct Record {
  BibEntry entry;
  std::string venueByTag[5];  // T2, JF, JO, JA, BT: the first present wins
  std::string lastTag;
};

// Single-valued fields keep the first value that is not empty, while authors, keywords, notes and
// files accumulate.
void addField(Record& record, const std::string& tag, std::string_view value) {
  BibEntry& e = record.entry;
  const std::string text(value);
  if (tag == "AU" || tag == "A1") {
    if (!text.empty() && e.authors.size() < 500) e.authors.push_back(risName(text));
  } else if (tag == "TI" || tag == "T1") {
    if (e.title.empty()) e.title = text;
  } else if (tag == "PY" || tag == "Y1" || tag == "DA") {
    // The year stays unset when the text has none, so "PY  - n.d." followed by "DA  - 2011/04/02"
    // still gives 2011.
    if (!e.year) e.year = yearIn(text);
  } else if (tag == "T2" || tag == "JF" || tag == "JO" || tag == "JA" || tag == "BT") {
    // Each tag has its own slot, so T2 wins over JO even when JO comes first in the file. The
    // order here must match the order in which readRis walks the slots.
    const std::string order[] = {"T2", "JF", "JO", "JA", "BT"};
    for (int i = 0; i < 5; ++i)
      if (order[i] == tag && record.venueByTag[i].empty()) record.venueByTag[i] = text;
  } else if (tag == "DO") {
    if (e.doi.empty()) {
      std::string doi = text;
      for (const char* prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/", "doi:"})
        if (doi.rfind(prefix, 0) == 0) doi = doi.substr(std::string_view(prefix).size());
      e.doi = doi;
    }
  } else if (tag == "AB" || tag == "N2") {
    if (e.abstract.empty()) e.abstract = text;
  } else if (tag == "KW") {
    // One keyword a line, though some writers put several on one line with semicolons.
    std::size_t start = 0;
    // min turns "not found" into the end of the text. "a; b" gives 0-1 and 2-4, then start is 5
    // and the loop ends.
    while (start <= text.size()) {
      const std::size_t end = std::min(text.find(';', start), text.size());
      addUnique(e.keywords, std::string(trimWhiteSpace(std::string_view(text).substr(start, end - start))));
      start = end + 1;
    }
  } else if (tag == "N1") {
    if (!text.empty()) e.notes.push_back(text);
  } else if (tag == "L1" || tag == "L4") {
    addUnique(e.files, text.rfind("file://", 0) == 0 ? fileUrlPath(text) : text);
  } else if (tag == "UR") {
    // Web addresses are no files; a file:// link is.
    if (text.rfind("file://", 0) == 0) addUnique(e.files, fileUrlPath(text));
  } else if (tag == "ID") {
    if (e.key.empty()) e.key = text;
  } else if (tag == "TY") {
    e.type = library::lowerAscii(text);
  }
}

// A continuation line of the field before.
void continueField(Record& record, std::string_view line) {
  // Title, abstract and note can be continued; lines after other tags are ignored. Notes keep
  // their line breaks, the other two join with a space. The emptiness test also guards back(),
  // since an N1 without text adds no note.
  BibEntry& e = record.entry;
  const std::string text(trimWhiteSpace(line));
  if (text.empty()) return;
  const std::string& tag = record.lastTag;
  if ((tag == "TI" || tag == "T1") && !e.title.empty()) e.title += " " + text;
  if ((tag == "AB" || tag == "N2") && !e.abstract.empty()) e.abstract += " " + text;
  if (tag == "N1" && !e.notes.empty()) e.notes.back() += "\n" + text;
}

}  // namespace

ParsedBibliography readRis(std::string_view text) {
  ParsedBibliography result;
  // Holds a value from a TY line until its ER line.
  std::optional<Record> record;
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moved on before any continue below, so each pass makes progress.
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxFieldBytes) {
      // Cut before a character, never inside one.
      std::size_t cut = kMaxFieldBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      // Bytes of the form 10xxxxxx continue a UTF-8 character; the cut steps back over them to the
      // character's first byte. line[cut] exists because the line is longer than the limit.
      line = line.substr(0, cut);
    }
    std::string_view value;
    const std::string tag = tagOf(line, value);
    // Blank lines, and text before the first record, end up here and are passed over without a
    // problem line.
    if (tag.empty()) {
      if (record) continueField(*record, line);
      continue;
    }
    // A TY inside an open record reports that record and discards it. The message must come first,
    // because emplace wipes the line number it names.
    if (tag == "TY") {
      if (record && result.problems.size() < kMaxProblems)
        result.problems.push_back("Line " + std::to_string(record->entry.line) +
                                  ": the record has no ER line.");
      record.emplace();
      record->entry.line = lineNumber;
    } else if (!record) {
      if (result.problems.size() < kMaxProblems)
        result.problems.push_back("Line " + std::to_string(lineNumber) + ": a field outside a record.");
      continue;
    }
    if (tag == "ER") {
      for (std::string& venue : record->venueByTag) {
        if (!venue.empty()) {
          record->entry.venue = std::move(venue);
          break;
        }
      }
      result.entries.push_back(std::move(record->entry));
      // After this, a field before the next TY counts as outside a record. It also keeps the check
      // after the loop quiet when the entry cap ends the read.
      record.reset();
      if (result.entries.size() >= kMaxEntries) break;
      continue;
    }
    // TY reaches this too, which is where the new record gets its type.
    addField(*record, tag, value);
    record->lastTag = tag;
  }
  // A last record cut off before its ER line is reported, not added to the entries.
  if (record && result.problems.size() < kMaxProblems)
    result.problems.push_back("Line " + std::to_string(record->entry.line) + ": the record has no ER line.");
  return result;
}

}  // namespace quorvel::bibimport
