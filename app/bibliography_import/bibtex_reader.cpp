// BibTeX and BibLaTeX as JabRef, Zotero and the LaTeX tools write them: @string macros, # concatenation,
// braced and quoted values, @comment and @preamble, and the `file` fields of JabRef and Zotero.
#include <algorithm>
#include <cctype>
#include <map>

#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace quorvel::bibimport {
namespace {

// Accepts what may stand in entry types, field names and macro names. The characters that
// structure an entry are left out, among them braces, parentheses, comma, =, #, quotes and %, so a
// name ends right where the syntax goes on. Bytes from 0x80 up are accepted, which keeps UTF-8
// names whole.
bool isIdentifierChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || u >= 0x80 ||
         std::string_view("_-:./+'!?*&$;<>[]|`^@").find(c) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Thrown anywhere below readItem() and caught in read(), which reports it with the line of the
// entry's @ and goes on.
struct Failure {
  std::string message;
};

// A one-pass reader over the text. pos_ and line_ belong together: advance() moves both, and code
// that sets pos_ back has to set line_ back too, or later messages name wrong lines. An instance
// reads one text, since macros and groups pile up in it.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  ParsedBibliography read() {
    ParsedBibliography result;
    while (skipTo('@')) {
      const std::size_t startLine = line_;
      const std::size_t startPos = pos_;
      // Steps over the @ without advance(), which is fine because an @ is not a line end.
      ++pos_;
      try {
        readItem(result, startLine);
      } catch (const Failure& failure) {
        // Only the list of messages is capped; the entries after that point are still read.
        if (result.problems.size() < kMaxProblems)
          result.problems.push_back("Line " + std::to_string(startLine) + ": " + failure.message);
        // Read on from just after the broken entry's @, so an unclosed brace costs only that entry.
        pos_ = startPos + 1;
        // Goes back together with pos_, since the failed attempt may have run to the end of the
        // text.
        line_ = startLine;
      }
      if (result.entries.size() >= kMaxEntries) break;
    }
    // Groups are handed out after the whole text is read, because the comment that lists them can
    // stand before or after its members. Names that an entry already has from its own fields are
    // not repeated.
    for (BibEntry& entry : result.entries) {
      const auto groups = groupsByKey_.find(entry.key);
      if (groups == groupsByKey_.end()) continue;
      for (const std::string& name : groups->second)
        if (std::find(entry.collections.begin(), entry.collections.end(), name) == entry.collections.end())
          entry.collections.push_back(name);
    }
    return result;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }
  // Gives a NUL at the end of the text, so callers can compare it with the character they want
  // without a bounds check of their own.
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }
  // Must not be called at the end of the text. It is the place where lines are counted, so skipped
  // text has to go through it as well.
  void advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }

  bool skipTo(char wanted) {
    while (!atEnd() && text_[pos_] != wanted) advance();
    return !atEnd();
  }

  // Treats % as a comment only between the parts of an entry. Braced and quoted values are read
  // without this function, so "50% of cases" keeps its text.
  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        advance();
      } else if (c == '%') {  // a comment line inside an entry
        while (!atEnd() && text_[pos_] != '\n') advance();
      } else {
        break;
      }
    }
  }

  // Returns an empty string when the next character can't be part of a name and leaves that
  // character unread; the caller decides whether this is an error.
  std::string identifier() {
    skipSpace();
    const std::size_t start = pos_;
    while (!atEnd() && isIdentifierChar(text_[pos_])) advance();
    return std::string(text_.substr(start, pos_ - start));
  }

  void expect(char c, const char* what) {
    skipSpace();
    if (peek() != c) throw Failure{std::string("expected ") + what + "."};
    advance();
  }

  // The inside of a balanced group that opened just before; the closing brace is consumed.
  std::string balanced(char open, char close) {
    // Starts at 1 for the group the caller has opened. For "a{b}c}" it goes to 2 at the inner
    // brace, back to 1, and to 0 at the last one, which returns "a{b}c" with the inner braces
    // kept.
    std::size_t depth = 1;
    std::string out;
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == '\\' && pos_ + 1 < text_.size()) {  // an escaped brace does not count
        // The backslash stays in the value, because latexToText and the splitting of file links
        // still need to see the escape.
        out += c;
        advance();
        out += text_[pos_];
        advance();
        continue;
      }
      if (c == open) {
        if (++depth > kMaxBraceDepth) throw Failure{"braces nested too deeply."};
      } else if (c == close) {
        // The brace that brings the depth to 0 is consumed but not copied.
        if (--depth == 0) {
          advance();
          return out;
        }
      }
      out += c;
      if (out.size() > kMaxFieldBytes) throw Failure{"a value is too long."};
      advance();
    }
    // Reached when the text ends first. An unclosed brace may have swallowed the entries that
    // follow, and read() recovers them by going back.
    throw Failure{"the entry is not closed."};
  }

  // Reads on from just after the opening quote. A quote ends the value only outside braces, so in
  // "a {"}b{"} c" the two inner quotes are part of the text.
  std::string quoted() {
    std::string out;
    std::size_t depth = 0;
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == '\\' && pos_ + 1 < text_.size()) {
        out += c;
        advance();
        out += text_[pos_];
        advance();
        continue;
      }
      if (c == '"' && depth == 0) {
        advance();
        return out;
      }
      if (c == '{' && ++depth > kMaxBraceDepth) throw Failure{"braces nested too deeply."};
      if (c == '}') {
        // Without this check the unsigned depth would wrap around below zero, and the closing
        // quote would no longer be recognised.
        if (depth == 0) throw Failure{"a quoted value closes a brace it did not open."};
        --depth;
      }
      out += c;
      if (out.size() > kMaxFieldBytes) throw Failure{"a value is too long."};
      advance();
    }
    throw Failure{"a quoted value is not closed."};
  }

  // value := part ('#' part)*; macros are replaced by their text.
  std::string value() {
    // Joins the parts: with the built-in months, mar # " 3" gives "March 3". Braces or quotes
    // around a part are dropped, and those inside it stay.
    std::string out;
    while (true) {
      skipSpace();
      const char c = peek();
      if (c == '{') {
        advance();
        out += balanced('{', '}');
      } else if (c == '"') {
        advance();
        out += quoted();
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        // A bare number needs no delimiters, as in year = 2015; it ends at the first character
        // that is not a digit.
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
          out += text_[pos_];
          advance();
        }
      } else {
        const std::string name = lower(identifier());
        if (name.empty()) throw Failure{"expected a value."};
        const auto macro = macros_.find(name);
        // An undefined macro adds nothing and raises no error, so the entry keeps its other
        // fields.
        if (macro != macros_.end()) out += macro->second;
      }
      // Checked again on the joined text, since parts that each fit can be too long together. It
      // also bounds macros built from other macros, which could double in size with each
      // definition.
      if (out.size() > kMaxFieldBytes) throw Failure{"a value is too long."};
      skipSpace();
      if (peek() != '#') return out;
      advance();
    }
  }

  // Reads one item, with pos_ just after its @. An entry is added to the result as the last step,
  // so one that fails halfway leaves nothing behind except its message.
  void readItem(ParsedBibliography& result, std::size_t startLine) {
    const std::string type = lower(identifier());
    skipSpace();
    // Handled ahead of the test for an opening brace, because a bare @comment is allowed to have
    // none.
    if (type == "comment") {
      // "@comment{...}" is skipped whole, but for the groups older JabRef files list there; a bare
      // "@comment" ends with its line.
      if (peek() == '{') {
        advance();
        readJabrefGroups(balanced('{', '}'));
      }
      return;
    }
    const char open = peek();
    // BibTeX allows both @article{...} and @article(...), and the item must close with the
    // matching character.
    if (open != '{' && open != '(') throw Failure{"an entry must open with { or (."};
    const char close = open == '{' ? '}' : ')';
    advance();
    if (type.empty()) throw Failure{"an entry needs a type."};
    if (type == "preamble") {
      // The text is read and thrown away, so that an @ inside the preamble is not taken for an
      // entry.
      value();
      expect(close, "the end of the preamble");
      return;
    }
    if (type == "string") {
      const std::string name = lower(identifier());
      expect('=', "= after the macro's name");
      const std::string text = value();
      expect(close, "the end of the macro");
      // A later definition replaces an earlier one, the month names included. Macros work from
      // here on, so an entry above the definition does not see its text.
      if (!name.empty() && macros_.size() < 10'000) macros_[name] = text;
      return;
    }
    BibEntry entry;
    entry.type = type;
    entry.line = startLine;
    skipSpace();
    // The key is not read with identifier(), because it may hold characters that names can't, such
    // as spaces. It ends at a comma, the closing character, a line end or 1000 bytes, and may be
    // empty.
    const std::size_t keyStart = pos_;
    while (!atEnd() && text_[pos_] != ',' && text_[pos_] != close && text_[pos_] != '\n' &&
           pos_ - keyStart < 1000)
      advance();
    entry.key = std::string(trimWhiteSpace(text_.substr(keyStart, pos_ - keyStart)));
    std::map<std::string, std::string> fields;
    while (true) {
      skipSpace();
      // Skips any number of commas, so a trailing one, as in "year = 2015,}", is no error.
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == close) {
        advance();
        break;
      }
      // Tested after the closing character, so an entry that closes on the last byte of the text
      // is complete.
      if (atEnd()) throw Failure{"the entry is not closed."};
      const std::string name = lower(identifier());
      if (name.empty()) throw Failure{"expected a field name."};
      expect('=', "= after the field's name");
      std::string text = value();
      fields.emplace(name, std::move(text));  // the first of a repeated field wins, as bibtex does
    }
    result.entries.push_back(entryFromFields(std::move(entry), fields));
  }

  // Defined further down, after the helpers for lists, links and DOIs that it uses.
  static BibEntry entryFromFields(BibEntry entry, const std::map<std::string, std::string>& fields);

  // JabRef before version 3 kept a group's members in the group tree of its metadata comment:
  // "jabref-meta: groupstree: 0 AllEntriesGroup:;1 ExplicitGroup:Reading\;0\;key1\;key2\;;".
  void readJabrefGroups(std::string_view comment) {
    const std::size_t meta = comment.find("jabref-meta:");
    if (meta == std::string_view::npos) return;
    std::string_view rest = comment.substr(meta + 12);
    rest = trimWhiteSpace(rest);
    // Both spellings of the heading are accepted; other JabRef metadata in a comment is ignored.
    if (rest.rfind("groupstree:", 0) != 0 && rest.rfind("grouptree:", 0) != 0) return;
    rest.remove_prefix(rest.find(':') + 1);
    std::string record;
    // Handles one record of the tree. It strips the leading level number, goes on only for an
    // explicit group, and splits the rest at "\;". From "1 ExplicitGroup:Reading\;0\;key1\;key2\;"
    // come the fields Reading, 0, key1, key2 and an empty one.
    const auto flush = [&] {
      std::string_view line = trimWhiteSpace(record);
      while (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
      line = trimWhiteSpace(line);
      constexpr std::string_view kExplicit = "ExplicitGroup:";
      if (line.rfind(kExplicit, 0) == 0) {
        std::vector<std::string> fields(1);
        line.remove_prefix(kExplicit.size());
        for (std::size_t i = 0; i < line.size(); ++i) {
          if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
            fields.emplace_back();
            ++i;
          } else {
            fields.back() += line[i];
          }
        }
        const std::string name = latexToText(fields[0]);
        // The name is field 0 and the keys start at 2, so key1 and key2 join Reading in the
        // example; the empty last field is skipped.
        for (std::size_t i = 2; i < fields.size() && !name.empty(); ++i) {
          const std::string key(trimWhiteSpace(fields[i]));
          if (!key.empty() && groupsByKey_.size() < kMaxEntries) groupsByKey_[key].push_back(name);
        }
      }
      // Comes last because line is a view into record.
      record.clear();
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // An escaped pair is copied with its backslash, so "\;" does not end the record and is still
      // there for flush() to split on.
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        record += rest[i];
        record += rest[++i];
      } else if (rest[i] == ';') {
        flush();
      } else {
        record += rest[i];
      }
    }
    // Covers a last record that has no semicolon after it; an empty record changes nothing.
    flush();
  }

  // Citation key to group names, filled by readJabrefGroups() and used once at the end of read().
  std::map<std::string, std::vector<std::string>> groupsByKey_;

  // A view only: the text has to outlive the Reader.
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Months are known from the start, as in the standard BibTeX styles. The names are in lower case
  // because value() lowers a name before looking it up.
  std::map<std::string, std::string> macros_ = {{"jan", "January"}, {"feb", "February"}, {"mar", "March"},
                                                {"apr", "April"},   {"may", "May"},      {"jun", "June"},
                                                {"jul", "July"},    {"aug", "August"},   {"sep", "September"},
                                                {"oct", "October"}, {"nov", "November"}, {"dec", "December"}};
};

// Lists of keywords, groups and collections: separated by commas or semicolons (JabRef writes either).
std::vector<std::string> listOf(std::string_view raw) {
  // Separators inside braces do not split: "{cells, human}; mice, mice" has the pieces "{cells,
  // human}", "mice" and "mice", and the repeated one is dropped. Repeats are compared after
  // conversion to text, and the first order is kept.
  std::vector<std::string> out;
  std::string piece;
  std::size_t depth = 0;
  const auto flush = [&] {
    std::string item = latexToText(piece);
    if (!item.empty() && std::find(out.begin(), out.end(), item) == out.end()) out.push_back(std::move(item));
    piece.clear();
  };
  for (char c : raw) {
    if (c == '{') ++depth;
    // The test for depth > 0 keeps a stray closing brace from wrapping the unsigned counter, after
    // which nothing would be split any more.
    if (c == '}' && depth > 0) --depth;
    if ((c == ',' || c == ';') && depth == 0) {
      flush();
    } else {
      piece += c;
    }
  }
  flush();
  return out;
}

// Splits on `separator` where it is not escaped by a backslash. The escape of the separator is removed;
// with `unescape`, those of \: \; and \\ too (the last split of a link).
std::vector<std::string> splitEscaped(std::string_view raw, char separator, bool unescape) {
  // Starts with one empty piece, so the result is never empty. With ';' and unescape off,
  // "x\:y\;z;w" gives "x\:y;z" and "w": the colon's escape survives for the later split on ':'. A
  // backslash before another character is kept, as Windows paths need.
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == ':' || raw[i + 1] == ';' || raw[i + 1] == '\\')) {
      if (unescape || raw[i + 1] == separator) {
        out.back() += raw[++i];
      } else {
        out.back() += c;
        out.back() += raw[++i];
      }
    } else if (c == separator) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// JabRef "Description:path:Type" (colons in the path escaped), Zotero "Title:path:application/pdf", several
// joined by ";", or a plain path.
std::vector<std::string> fileLinks(std::string_view raw) {
  std::vector<std::string> out;
  // A plain Windows path with unescaped backslashes is kept as written.
  for (const std::string& item : splitEscaped(raw, ';', false)) {
    const std::string_view trimmed = trimWhiteSpace(item);
    // A bare URL is taken out before the split on colons, which would cut it after "file".
    if (trimmed.rfind("file://", 0) == 0) {
      out.push_back(fileUrlPath(trimmed));
      continue;
    }
    // "Full text:papers/a.pdf:PDF" gives three parts, and the middle one is the path.
    // ":C:\papers\a.pdf:PDF" gives four: an empty description, "C", "\papers\a.pdf" and "PDF"; the
    // two middle ones are joined again with a colon.
    std::vector<std::string> parts = splitEscaped(item, ':', true);
    std::string path;
    if (parts.size() == 1) {
      path = parts[0];
    } else if (parts.size() == 2) {
      // "C:\x.pdf" is a path; "Description:path" names one.
      path = parts[0].size() == 1 ? parts[0] + ":" + parts[1] : parts[1];
    } else {
      // Description, the path (which may hold an unescaped drive colon), then the type.
      for (std::size_t i = 1; i + 1 < parts.size(); ++i) path += (i > 1 ? ":" : "") + parts[i];
    }
    path = std::string(trimWhiteSpace(path));
    if (path.rfind("file://", 0) == 0) path = fileUrlPath(path);
    if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

// Returns the first of the names whose value is not blank, so the order of the names is their
// priority and an empty journal falls through to booktitle. The pointer leads into the map and is
// valid as long as the map is; nullptr means none was found.
const std::string* field(const std::map<std::string, std::string>& fields,
                         std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const auto found = fields.find(name);
    if (found != fields.end() && !trimWhiteSpace(found->second).empty()) return &found->second;
  }
  return nullptr;
}

std::string cleanDoi(std::string doi) {
  for (const char* prefix :
       {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/", "http://dx.doi.org/", "doi:", "DOI:"}) {
    if (doi.rfind(prefix, 0) == 0) doi = doi.substr(std::string_view(prefix).size());
  }
  return std::string(trimWhiteSpace(doi));
}

// Maps raw fields to an entry. Files are added in the order file, pdf, localfile, url, and that
// order matters later: resolveLinks() takes the first link that it can use.
BibEntry Reader::entryFromFields(BibEntry entry, const std::map<std::string, std::string>& fields) {
  if (const auto* v = field(fields, {"title"})) entry.title = latexToText(*v);
  // Editors stand in only when there is no author, as with an edited volume.
  if (const auto* v = field(fields, {"author", "editor"})) entry.authors = bibtexNames(*v);
  // BibLaTeX writes a date such as 2015-03-02, from which yearIn() takes 2015.
  if (const auto* v = field(fields, {"year", "date"})) entry.year = yearIn(latexToText(*v));
  if (const auto* v =
          field(fields, {"journal", "journaltitle", "booktitle", "eventtitle", "school", "institution"}))
    entry.venue = latexToText(*v);
  if (const auto* v = field(fields, {"doi"})) entry.doi = cleanDoi(latexToText(*v));
  if (const auto* v = field(fields, {"abstract"})) entry.abstract = latexToText(*v);
  if (const auto* v = field(fields, {"keywords", "keyword"})) entry.keywords = listOf(*v);
  for (const char* name : {"groups", "collections"}) {
    if (const auto* v = field(fields, {name})) {
      for (std::string& item : listOf(*v))
        if (std::find(entry.collections.begin(), entry.collections.end(), item) == entry.collections.end())
          entry.collections.push_back(std::move(item));
    }
  }
  for (const char* name : {"note", "annote", "annotation", "comment"}) {
    if (const auto* v = field(fields, {name})) {
      std::string note = latexToText(*v);
      if (!note.empty()) entry.notes.push_back(std::move(note));
    }
  }
  for (const char* name : {"file", "pdf", "localfile"}) {
    if (const auto* v = field(fields, {name}))
      for (std::string& link : fileLinks(*v)) entry.files.push_back(std::move(link));
  }
  if (const auto* v = field(fields, {"url"})) {
    const std::string url(trimWhiteSpace(*v));
    // Only a file URL leads to a local file; a web address is not kept as a link.
    if (url.rfind("file://", 0) == 0) entry.files.push_back(fileUrlPath(url));
  }
  return entry;
}

// Splits a name list on " and " outside braces.
std::vector<std::string> splitNames(std::string_view value) {
  // In "{Data and Tools Group} and Doe, Jane" the first "and" is inside braces, so the result is
  // "{Data and Tools Group}" and "Doe, Jane". Pieces may keep spaces at their ends, which the
  // caller trims.
  std::vector<std::string> names;
  std::string current;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '{') ++depth;
    if (c == '}' && depth > 0) --depth;
    const auto space = [](char s) { return s == ' ' || s == '\t' || s == '\n' || s == '\r'; };
    if (depth == 0 && space(c) && i + 4 < value.size() && lower(value.substr(i + 1, 3)) == "and" &&
        space(value[i + 4])) {
      names.push_back(current);
      current.clear();
      // Moves to the space after "and"; the loop's own step then lands on the next name.
      i += 4;
      continue;
    }
    current += c;
  }
  names.push_back(current);
  return names;
}

}  // namespace

std::vector<std::string> bibtexNames(std::string_view value) {
  std::vector<std::string> out;
  for (const std::string& raw : splitNames(value)) {
    const std::string_view name = trimWhiteSpace(raw);
    // "and others" is BibTeX's way to shorten an author list and names nobody.
    if (name.empty() || lower(name) == "others") continue;
    // Commas outside braces: "von Last, First" or "von Last, Jr, First".
    std::vector<std::string> parts(1);
    std::size_t depth = 0;
    for (char c : name) {
      if (c == '{') ++depth;
      if (c == '}' && depth > 0) --depth;
      if (c == ',' && depth == 0) {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    std::string display;
    // A name without a comma is already in reading order, and so is an organisation in braces.
    if (parts.size() == 1) {
      display = latexToText(parts[0]);
    } else {
      const std::string last = latexToText(parts[0]);
      // The given name is the last part in both forms, so "Berg, Karl" and "Berg, Jr, Karl" need
      // no separate cases; the second is shown as Karl Berg, Jr.
      const std::string first = latexToText(parts.back());
      const std::string junior = parts.size() > 2 ? latexToText(parts[1]) : std::string();
      // Chinese, Japanese and Korean names are written family name first, without a space.
      const bool cjk = !last.empty() && isCjkCharacter(decodeUtf8At(last, 0).codePoint);
      display = first.empty() ? last : cjk ? last + first : first + " " + last;
      if (!junior.empty()) display += ", " + junior;
    }
    if (!display.empty()) out.push_back(std::move(display));
    if (out.size() >= 500) break;
  }
  return out;
}

std::string fileUrlPath(std::string_view link) {
  std::string_view rest = link;
  if (rest.rfind("file://", 0) != 0) return std::string(link);
  rest.remove_prefix(7);
  // Removes nine characters, the host without its slash, so the path stays absolute.
  if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // %20 is 2 * 16 + 0 = 32, a space. A % without two hex digits after it is copied as it is, and
    // decoded text is not decoded again: %2520 gives %20.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      out += static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  // "file:///C:/x.pdf" names a Windows drive.
  if (out.size() > 3 && out[0] == '/' && std::isalpha(static_cast<unsigned char>(out[1])) && out[2] == ':')
    out.erase(0, 1);
  return out;
}

// Finds the first run of exactly four digits from 1000 to 2100. "3 March 2015" gives 2015, while
// "20150302" gives nothing, because each group of four in it touches another digit. A run outside
// the range is passed over and the search goes on.
std::optional<int> yearIn(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    const auto digit = [&](std::size_t k) { return std::isdigit(static_cast<unsigned char>(text[k])) != 0; };
    if (!digit(i) || !digit(i + 1) || !digit(i + 2) || !digit(i + 3)) continue;
    if (i > 0 && digit(i - 1)) continue;
    if (i + 4 < text.size() && digit(i + 4)) continue;
    const int year = std::stoi(std::string(text.substr(i, 4)));
    if (year >= 1000 && year <= 2100) return year;
  }
  return std::nullopt;
}

// Uses a new Reader for each text, so macros and groups of one file don't reach the next.
ParsedBibliography readBibtex(std::string_view text) {
  return Reader(text).read();
}

}  // namespace quorvel::bibimport
