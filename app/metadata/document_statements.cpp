// Reading the PDF's own statements: the few XMP properties used, from the element or the attribute form,
// and the judgement of a declared title. Nothing here reads the page; the decision weighs both.
#include "app/metadata/document_statements.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "app/base/unicode_text.h"
#include "app/metadata/filename_title.h"
#include "app/metadata/metadata_text.h"
#include "common/utf8.h"

namespace quorvel::library::metadata_detail {
namespace {

// One pass from left to right, and what is decoded is never read again, so "&amp;lt;" gives "&lt;"
// and not "<". An ampersand that starts no known entity is kept as a plain character, and the text
// after it is copied by the following turns of the loop.
std::string decodeEntities(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    const auto end = text.find(';', i);
    // A semicolon more than 10 bytes on belongs to the sentence, not to an entity. The longest
    // valid hexadecimal form without padding, "&#x10FFFF;", has its semicolon 9 bytes on.
    if (end == std::string_view::npos || end - i > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view entity = text.substr(i + 1, end - i - 1);
    std::u32string code;
    if (entity == "amp")
      out += '&';
    else if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (!entity.empty() && entity[0] == '#') {
      const bool hex = entity.size() > 1 && (entity[1] == 'x' || entity[1] == 'X');
      const std::string digits(entity.substr(hex ? 2 : 1));
      char* stop = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      // Trailing characters that are no digits, a zero and values beyond Unicode's last code point
      // leave the reference as it was written. "&#x41;" passes: "41" in base 16 is 65, the letter
      // A.
      if (digits.empty() || *stop != '\0' || value == 0 || value > 0x10FFFF) {
        out.push_back('&');
        continue;
      }
      appendUtf8(out, static_cast<char32_t>(value));
    } else {
      out.push_back('&');
      continue;
    }
    // The loop's own increment then steps past the semicolon.
    i = end;
  }
  return out;
}

// Must run before decodeEntities: an escaped "&lt;" in the text would otherwise become a "<" and
// swallow what follows it. Nothing is put in a tag's place, so words parted only by a tag run
// together.
std::string stripTags(std::string_view text) {
  std::string out;
  bool inTag = false;
  for (char c : text) {
    if (c == '<')
      inTag = true;
    else if (c == '>')
      inTag = false;
    else if (!inTag)
      out.push_back(c);
  }
  return out;
}

}  // namespace

bool isJunkTitle(std::string_view raw, std::string_view filename) {
  const std::string title = tidy(raw);
  if (title.size() < 4 || countLetters(title) < 3) return true;
  const std::string lower = lowerAscii(title);
  for (const char* prefix :
       {"microsoft word", "microsoft powerpoint", "microsoft excel", "untitled", "no title",
        "title of the paper", "paper title", "insert title", "slide 1", "title:", "pdf"}) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  // Compared whole, since real titles may start with these words: "Document" is junk, "Document
  // Clustering" is not.
  for (const char* exact : {"title", "abstract", "document", "article", "paper", "main", "manuscript"}) {
    if (lower == exact) return true;
  }
  for (const char* suffix :
       {".doc", ".docx", ".pdf", ".tex", ".dvi", ".rtf", ".odt", ".ps", ".indd", ".qxd", ".txt", ".eps"}) {
    const std::string_view s(suffix);
    if (lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0) return true;
  }
  // A slash counts against a title only when there is no space: "Input/Output Models" passes,
  // "drafts/final" does not.
  if (title.find('/') != std::string::npos && title.find(' ') == std::string::npos) return true;
  if (title.find('\\') != std::string::npos) return true;
  // A single token with digits is an identifier ("1-s2.0-S0048733319300...-main", "paper123").
  if (title.find(' ') == std::string::npos && !hasCjk(title) &&
      std::any_of(title.begin(), title.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  // A single short word such as "Introduction" (12 bytes) is too little for a title. Chinese or
  // Japanese text is exempt because it is written without spaces.
  if (!hasCjk(title) && title.find(' ') == std::string::npos && title.size() < 16) return true;
  const std::string fromName = lowerAscii(titleFromFilename(filename));
  // The title is also put through the file name's clean-up, so "Trust_in_AI_Systems" matches
  // "Trust-in-AI-Systems.pdf": both become "trust in ai systems".
  if (!fromName.empty() && (lower == fromName || lowerAscii(titleFromFilename(title)) == fromName))
    return true;
  std::string stem(filename);
  if (stem.size() > 4) stem.resize(stem.size() - 4);
  if (!stem.empty() && lower == lowerAscii(stem)) return true;
  return false;
}

// Searches the text directly, without an XML parser, so `property` must carry the prefix the
// packet uses. Values from elements come before those from attributes, and a property given in
// both forms appears twice.
std::vector<std::string> xmpValues(const std::string& xmp, const std::string& property) {
  std::vector<std::string> values;
  const std::string open = "<" + property;
  std::size_t at = 0;
  while ((at = xmp.find(open, at)) != std::string::npos) {
    const std::size_t after = at + open.size();
    // The name must end here, or a longer name that begins with `property` would match too.
    if (after >= xmp.size() || !(xmp[after] == '>' || xmp[after] == ' ' || xmp[after] == '\n' ||
                                 xmp[after] == '\r' || xmp[after] == '\t' || xmp[after] == '/')) {
      at = after;
      continue;
    }
    const std::size_t tagEnd = xmp.find('>', after);
    if (tagEnd == std::string::npos) break;
    // A self-closing element has no text. Stepping over it keeps the search for a closing tag from
    // running into a later element.
    if (xmp[tagEnd - 1] == '/') {
      at = tagEnd;
      continue;
    }
    const std::string close = "</" + property + ">";
    const std::size_t end = xmp.find(close, tagEnd);
    if (end == std::string::npos) break;
    const std::string inner = xmp.substr(tagEnd + 1, end - tagEnd - 1);
    std::size_t li = 0;
    bool anyItem = false;
    while ((li = inner.find("<rdf:li", li)) != std::string::npos) {
      const std::size_t liStart = inner.find('>', li);
      const std::size_t liEnd = inner.find("</rdf:li>", li);
      if (liStart == std::string::npos || liEnd == std::string::npos || liEnd < liStart) break;
      values.push_back(tidy(decodeEntities(stripTags(inner.substr(liStart + 1, liEnd - liStart - 1)))));
      // Set even for an empty item, so that a container's text is not read a second time as one
      // plain value.
      anyItem = true;
      li = liEnd + 9;
    }
    if (!anyItem) values.push_back(tidy(decodeEntities(stripTags(inner))));
    at = end + close.size();
  }
  // Attribute form: prism:doi="10.1/x"
  for (std::size_t pos = xmp.find(property); pos != std::string::npos; pos = xmp.find(property, pos + 1)) {
    std::size_t i = pos + property.size();
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    if (i >= xmp.size() || xmp[i] != '=') continue;
    ++i;
    while (i < xmp.size() && std::isspace(static_cast<unsigned char>(xmp[i]))) ++i;
    if (i >= xmp.size() || (xmp[i] != '"' && xmp[i] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const char quote = xmp[i];
    const std::size_t end = xmp.find(quote, i + 1);
    if (end == std::string::npos || end - i > kPatternTextLimit) continue;
    values.push_back(tidy(decodeEntities(xmp.substr(i + 1, end - i - 1))));
  }
  // firstValue relies on this: a property present but blank must give an empty list, so that the
  // next property gets its turn.
  values.erase(std::remove_if(values.begin(), values.end(), [](const std::string& v) { return v.empty(); }),
               values.end());
  return values;
}

// The order of `properties` is their priority; later ones are not searched once one has a value.
std::string firstValue(const std::string& xmp, std::initializer_list<const char*> properties) {
  for (const char* property : properties) {
    const auto values = xmpValues(xmp, property);
    if (!values.empty()) return values.front();
  }
  return {};
}

}  // namespace quorvel::library::metadata_detail
