// CSL JSON: an array of items (or {"items": [...]}) with id, title, author, issued, container-title, DOI,
// abstract, keyword, note, and where a reference manager adds them, file links and collections. Also where
// a file's format is told by its name or its first characters.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/base/unicode_text.h"
#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace quorvel::bibimport {
namespace {

using nlohmann::json;

// The parser recurses; a file nested deeper than any bibliography is refused before it is parsed.
bool nestingWithin(std::string_view text, std::size_t limit) {
  // Both kinds of bracket share one count. A pair that does not match, such as "[}", is left for
  // the parser to reject.
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // The character after a backslash is stepped over, so \" does not end the string and
      // brackets inside a title are not counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, 64 open brackets pass and the 65th ends the scan.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is ignored, because the unsigned count would wrap around.
      --depth;
    }
  }
  return true;
}

// Integers become decimal text, so a numeric "id" of 17 gives "17". A missing key, null, a
// fraction, a list or an object gives an empty string, which callers treat as absent.
std::string textOf(const json& item, const char* key) {
  const auto found = item.find(key);
  if (found == item.end()) return {};
  if (found->is_string()) return std::string(trimWhiteSpace(found->get<std::string>()));
  if (found->is_number_integer()) return std::to_string(found->get<long long>());
  return {};
}

// A plain string or a "literal" is taken whole. Otherwise the parts are joined: family
// "Beethoven", given "Ludwig" and particle "van" give "Ludwig van Beethoven". An empty result
// means no usable name, and entryOf drops it.
std::string nameOf(const json& name) {
  if (name.is_string()) return std::string(trimWhiteSpace(name.get<std::string>()));
  if (!name.is_object()) return {};
  const std::string literal = textOf(name, "literal");
  if (!literal.empty()) return literal;
  const std::string family = textOf(name, "family");
  const std::string given = textOf(name, "given");
  std::string particle = textOf(name, "non-dropping-particle");
  const std::string last = particle.empty() ? family : particle + " " + family;
  if (given.empty()) return last;
  if (last.empty()) return given;
  // The first character of the family name picks the order: 张 and 三 join as 张三 without a space.
  // The return above ensures there is a character to decode.
  if (isCjkCharacter(decodeUtf8At(last, 0).codePoint)) return last + given;
  return given + " " + last;
}

// Keys are tried in order of preference. The first one with a usable year number or some date text
// settles the answer; the next key is tried when the value holds neither.
std::optional<int> yearOf(const json& item) {
  for (const char* key : {"issued", "original-date", "event-date"}) {
    const auto found = item.find(key);
    if (found == item.end()) continue;
    const json& date = *found;
    if (date.is_object()) {
      const auto parts = date.find("date-parts");
      // Each level is checked before at(0), which throws on an empty list. {"date-parts": [[2019,
      // 5, 3]]} gives 2019, while [[]] falls through to "raw" and "literal".
      if (parts != date.end() && parts->is_array() && !parts->empty() && parts->at(0).is_array() &&
          !parts->at(0).empty()) {
        const json& year = parts->at(0).at(0);
        // The range is tested as long long before the cast, so a huge number is not cut down to a
        // plausible year.
        if (year.is_number_integer() && year.get<long long>() >= 1000 && year.get<long long>() <= 2100)
          return static_cast<int>(year.get<long long>());
        if (year.is_string()) return yearIn(year.get<std::string>());
      }
      for (const char* textKey : {"raw", "literal"}) {
        const std::string text = textOf(date, textKey);
        if (!text.empty()) return yearIn(text);
      }
    } else if (date.is_string()) {
      return yearIn(date.get<std::string>());
    }
  }
  return std::nullopt;
}

// Keeps the order of first appearance. The comparison is exact, so "Physics" and "physics" are two
// items.
void addUnique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end())
    list.push_back(std::move(item));
}

// A string, a list of strings, or objects naming the file by "path", "localPath" or "url".
void addFiles(std::vector<std::string>& files, const json& value) {
  const auto one = [&](const json& link) {
    std::string path;
    if (link.is_string()) {
      path = link.get<std::string>();
    } else if (link.is_object()) {
      // The first key with text wins: an object with both "path" and "url" is recorded by its
      // path.
      for (const char* key : {"path", "localPath", "url"}) {
        path = textOf(link, key);
        if (!path.empty()) break;
      }
    }
    // The prefix tests below look at position 0, so leading space must go first. A link of any
    // other JSON type leaves the path empty, and addUnique drops it.
    path = std::string(trimWhiteSpace(path));
    if (path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0) return;
    addUnique(files, path.rfind("file://", 0) == 0 ? fileUrlPath(path) : path);
  };
  if (value.is_array()) {
    for (const json& link : value) one(link);
  } else {
    one(value);
  }
}

// Strings inside a list are kept whole, commas included; a single string is split at commas and
// semicolons.
void addList(std::vector<std::string>& list, const json& value) {
  if (value.is_array()) {
    for (const json& item : value)
      if (item.is_string()) addUnique(list, std::string(trimWhiteSpace(item.get<std::string>())));
  } else if (value.is_string()) {
    // "keyword": "a, b; c"
    const std::string text = value.get<std::string>();
    std::size_t start = 0;
    // "a, b; c" has 7 bytes and gives the pieces 0-1, 2-4 and 5-7; start then becomes 8 and the
    // loop ends. A trailing separator yields an empty piece, which addUnique drops.
    while (start <= text.size()) {
      std::size_t end = text.find_first_of(",;", start);
      if (end == std::string::npos) end = text.size();
      addUnique(list, std::string(trimWhiteSpace(std::string_view(text).substr(start, end - start))));
      start = end + 1;
    }
  }
}

BibEntry entryOf(const json& item, std::size_t index) {
  BibEntry entry;
  entry.line = index + 1;  // the item's place in the list
  entry.key = textOf(item, "citation-key");
  if (entry.key.empty()) entry.key = textOf(item, "id");
  entry.type = textOf(item, "type");
  entry.title = library::collapseWhiteSpace(textOf(item, "title"));
  // Editors stand in when the author list is missing or gives no usable name; the two lists are
  // not mixed.
  for (const char* role : {"author", "editor"}) {
    const auto names = item.find(role);
    if (names == item.end() || !names->is_array()) continue;
    for (const json& name : *names) {
      std::string display = nameOf(name);
      // Names past the 500th are dropped without a problem line.
      if (!display.empty() && entry.authors.size() < 500) entry.authors.push_back(std::move(display));
    }
    if (!entry.authors.empty()) break;
  }
  entry.year = yearOf(item);
  entry.venue = textOf(item, "container-title");
  if (entry.venue.empty()) entry.venue = textOf(item, "event-title");
  entry.doi = textOf(item, "DOI");
  // 16 is the length of the prefix just tested.
  if (entry.doi.rfind("https://doi.org/", 0) == 0) entry.doi = entry.doi.substr(16);
  entry.abstract = textOf(item, "abstract");
  // The lists under all three keys are merged, and a keyword found under two of them is kept once.
  for (const char* key : {"keyword", "keywords", "tags"}) {
    const auto found = item.find(key);
    if (found != item.end()) addList(entry.keywords, *found);
  }
  for (const char* key : {"collections", "groups"}) {
    const auto found = item.find(key);
    if (found != item.end()) addList(entry.collections, *found);
  }
  for (const char* key : {"note", "annote"}) {
    const std::string note = textOf(item, key);
    if (!note.empty()) entry.notes.push_back(note);
  }
  for (const char* key : {"file", "files", "attachment", "attachments"}) {
    const auto found = item.find(key);
    if (found != item.end()) addFiles(entry.files, *found);
  }
  return entry;
}

}  // namespace

ParsedBibliography readCslJson(std::string_view text) {
  ParsedBibliography result;
  if (!nestingWithin(text, kMaxBraceDepth)) {
    result.problems.push_back("Line 1: the JSON is nested too deeply.");
    return result;
  }
  // The false argument turns exceptions off: bad input comes back as a discarded value, tested
  // next.
  const json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    result.problems.push_back("Line 1: the file is not valid JSON.");
    return result;
  }
  // A pointer avoids copying the list; it points into parsed, which must stay alive through the
  // loop. An object without "items" is still an object here and fails the array test.
  const json* items = &parsed;
  if (parsed.is_object() && parsed.contains("items")) items = &parsed.at("items");
  if (!items->is_array()) {
    result.problems.push_back("Line 1: a CSL JSON file holds a list of items.");
    return result;
  }
  // The cap counts accepted entries, so skipped items do not use it up.
  for (std::size_t i = 0; i < items->size() && result.entries.size() < kMaxEntries; ++i) {
    const json& item = items->at(i);
    if (!item.is_object()) {
      // The cap limits the messages; a bad item is skipped either way.
      if (result.problems.size() < kMaxProblems)
        result.problems.push_back("Item " + std::to_string(i + 1) + ": not an object.");
      continue;
    }
    result.entries.push_back(entryOf(item, i));
  }
  return result;
}

BibFormat detectFormat(std::string_view fileName, std::string_view text) {
  const std::string name = library::lowerAscii(fileName);
  const auto endsWith = [&](std::string_view ending) {
    // The length is compared first, since the unsigned subtraction would wrap for a name shorter
    // than the ending.
    return name.size() >= ending.size() &&
           name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
  };
  if (endsWith(".bib") || endsWith(".bibtex") || endsWith(".biblatex")) return BibFormat::Bibtex;
  if (endsWith(".ris")) return BibFormat::Ris;
  if (endsWith(".json") || endsWith(".csl")) return BibFormat::CslJson;
  // Reached when the name's ending is unknown. The first 4096 bytes are enough to find the opening
  // characters.
  std::string_view start = trimWhiteSpace(text.substr(0, 4096));
  // These three bytes are the UTF-8 byte order mark; white space may follow it, hence the second
  // trim.
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start = trimWhiteSpace(start.substr(3));
  if (!start.empty() && (start[0] == '[' || start[0] == '{')) return BibFormat::CslJson;
  if (start.substr(0, 2) == "TY") return BibFormat::Ris;
  // The fallback, which also takes empty text.
  return BibFormat::Bibtex;
}

ParsedBibliography readBibliography(BibFormat format, std::string_view text) {
  switch (format) {
    case BibFormat::Ris:
      return readRis(text);
    case BibFormat::CslJson:
      return readCslJson(text);
    // Leaves the switch for the return below, so a value outside the enumerators also gets a
    // reader.
    case BibFormat::Bibtex:
      break;
  }
  return readBibtex(text);
}

}  // namespace quorvel::bibimport
