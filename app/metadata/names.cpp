// Splitting names out of author lines and metadata lists, and the family name a citation key starts with.
// The rules lean towards dropping a doubtful piece: an affiliation or a subtitle listed as an author is worse
// than a missing name.
#include "app/metadata/names.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "app/base/unicode_text.h"
#include "app/metadata/metadata_text.h"
#include "app/metadata/paper_metadata.h"
#include "common/utf8.h"

namespace quorvel::library::metadata_detail {
namespace {

// One author's name made clean: markers, trailing digits and stray punctuation removed. Empty when the
// piece is not a name.
std::string cleanName(std::string_view raw) {
  // A nickname or note in brackets after a name ("Takayuki Yato (aka. ZR)") is no part of it.
  std::string unbracketed;
  int depth = 0;
  for (char c : raw) {
    if (c == '(') ++depth;
    if (depth == 0) unbracketed.push_back(c);
    if (c == ')' && depth > 0) --depth;
  }
  std::u32string name = decodeUtf8(unbracketed);
  std::u32string kept;
  for (char32_t c : name) {
    if (isMarker(c)) {
      kept.push_back(' ');
      continue;
    }
    kept.push_back(c);
  }
  std::string text = tidy(encodeUtf8(kept));
  // Affiliation digits and letters glued to the name ("Smith1,2", "Smith1a").
  const auto endsInInitial = [&] {
    // "Oura M." keeps the full stop of its initial.
    const std::size_t n = text.size();
    return n >= 2 && text[n - 1] == '.' && std::isupper(static_cast<unsigned char>(text[n - 2])) &&
           (n == 2 || text[n - 3] == ' ' || text[n - 3] == '.');
  };
  while (!text.empty() && !endsInInitial() &&
         (std::isdigit(static_cast<unsigned char>(text.back())) || text.back() == ',' || text.back() == ';' ||
          text.back() == '.' || text.back() == ' '))
    text.pop_back();
  while (!text.empty() && (text.front() == ',' || text.front() == ';' || text.front() == ' '))
    text.erase(0, 1);
  for (const char* lead : {"and ", "by ", "& "}) {
    if (lowerAscii(text).rfind(lead, 0) == 0) text = text.substr(std::string_view(lead).size());
  }
  text = tidy(text);
  if (text.empty() || looksLikeAffiliation(text) || looksLikeEmail(text)) return {};
  // A review copy names nobody ("Anonymous Author(s)").
  if (containsAny(text, {"anonymous"})) return {};
  text = nameCase(text);
  if (std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  const std::size_t letters = countLetters(text);
  if (letters < 2) return {};
  const std::size_t words = splitOnWhiteSpace(text).size();
  if (words > 5) return {};
  if (!hasCjk(text) && words < 2 && text.find('.') == std::string::npos) return {};  // a lone word is no name
  if (!hasCjk(text)) {
    // Every word of a Western name is capitalised, an initial or a particle ("van", "de"); a name is more
    // than initials. Lower-case words belong to a subtitle or a sentence.
    static const std::set<std::string> kParticles{"van", "von", "der", "den", "de",  "la",  "le",  "da",
                                                  "di",  "del", "du",  "dos", "ten", "ter", "bin", "al"};
    bool longWord = false;
    for (std::string_view word : splitOnWhiteSpace(text)) {
      const std::u32string letters = decodeUtf8(word);
      const char32_t first = letters.front();
      const bool lower = (first >= 'a' && first <= 'z') || (first >= 0xDF && first <= 0xFF && first != 0xF7);
      const bool elided = word.size() > 2 && word[1] == '\'';  // d'Alembert
      if (lower && !elided && kParticles.count(lowerAscii(word)) == 0) return {};
      if (countLetters(word) >= 2) longWord = true;
    }
    if (!longWord) return {};
  }
  if (hasCjk(text) && decodeUtf8(text).size() > 6) return {};
  return text;
}

// "García, Ana" -> "Ana García"; other forms unchanged.
std::string displayOrder(const std::string& name) {
  const auto comma = name.find(',');
  if (comma == std::string::npos) return name;
  const std::string family = tidy(name.substr(0, comma));
  const std::string given = tidy(name.substr(comma + 1));
  if (family.empty() || given.empty()) return tidy(name);
  return given + " " + family;
}

}  // namespace

bool looksLikeAffiliation(std::string_view text) {
  return containsAny(text, {"universit",
                            "institut",
                            "department",
                            "dept.",
                            "laborator",
                            "school",
                            "college",
                            "faculty",
                            "center for",
                            "centre for",
                            "research center",
                            "corporation",
                            " inc.",
                            " ltd",
                            "gmbh",
                            "hospital",
                            "academy",
                            "ministry",
                            "street",
                            "avenue",
                            "road,",
                            "p.o. box",
                            "@",
                            "http",
                            "www.",
                            "大学",
                            "学院",
                            "研究所",
                            "研究院",
                            "实验室",
                            "中心",
                            "公司",
                            "医院",
                            "系,",
                            "省",
                            "市",
                            "大學",
                            "學院",
                            "實驗室"});
}

bool looksLikeEmail(std::string_view text) {
  return text.find('@') != std::string_view::npos;
}

bool isMarker(char32_t c) {
  return c == '*' || c == 0x2020 || c == 0x2021 || c == 0xA7 || c == 0xB6 || c == 0x2217 || c == 0x22C6 ||
         c == 0x2709 || c == 0x2605 || c == 0x2606 || c == '#' || c == 0xB9 || c == 0xB2 || c == 0xB3 ||
         (c >= 0x2070 && c <= 0x209F) || c == 0x2016 || c == '|' || c == 0x2051;
}

std::vector<std::string> splitAuthors(const std::string& line, bool* allNames) {
  std::string work = capped(line);
  // Membership grades and roles belong to no name ("Ana Ruiz, Senior Member, IEEE", "Jo Lee, Fellow ASME").
  static const std::regex kGrade(
      R"(,?\s*\b((Student|Senior|Life|Graduate|Associate)\s+)?(Member|Fellow)\b,?\s*(IEEE|ACM|ASME|AIAA|SIAM|OSA|SPIE|APS|ASCE)\b,?)");
  work = std::regex_replace(work, kGrade, ",");
  // " and " and " & " as separators; ", and" too.
  static const std::regex kAnd(R"(\s+(and|AND|&)\s+)");
  work = std::regex_replace(work, kAnd, "|");
  std::vector<std::string> pieces;
  std::u32string current;
  const std::u32string text = decodeUtf8(work);
  const bool cjkLine = hasCjk(work);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const bool gap = c == ' ' && i + 1 < text.size() && text[i + 1] == ' ';
    if (c == ',' || c == ';' || c == '|' || c == 0x3001 || c == 0xFF0C || c == 0xFF1B || c == 0x548C || gap ||
        (cjkLine && c == ' ')) {
      pieces.push_back(encodeUtf8(current));
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  pieces.push_back(encodeUtf8(current));
  std::vector<std::string> names;
  if (allNames != nullptr) *allNames = true;
  for (const std::string& piece : pieces) {
    std::string name = cleanName(piece);
    if (!name.empty()) {
      names.push_back(std::move(name));
    } else if (allNames != nullptr && countLetters(piece) > 1) {
      *allNames = false;
    }
  }
  return names;
}

std::vector<std::string> metadataAuthors(const std::vector<std::string>& listed) {
  std::vector<std::string> names;
  for (const std::string& full : listed) {
    const std::string entry = capped(full);
    std::vector<std::string> parts;
    if (entry.find(';') != std::string::npos || std::regex_search(entry, std::regex(R"(\sand\s)"))) {
      std::string work = std::regex_replace(entry, std::regex(R"(\s+and\s+)"), ";");
      std::size_t start = 0;
      while (start <= work.size()) {
        const auto end = work.find(';', start);
        parts.push_back(work.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    } else {
      // One comma in a two-part entry is "Family, Given"; more commas separate people.
      const auto commas = std::count(entry.begin(), entry.end(), ',');
      if (commas == 1 && splitOnWhiteSpace(entry).size() <= 3) {
        parts.push_back(entry);
      } else {
        std::size_t start = 0;
        while (start <= entry.size()) {
          const auto end = entry.find(',', start);
          parts.push_back(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
          if (end == std::string::npos) break;
          start = end + 1;
        }
      }
    }
    for (std::string& part : parts) {
      const std::string ordered = displayOrder(tidy(part));
      std::string name = cleanName(ordered);
      if (!name.empty()) names.push_back(std::move(name));
    }
  }
  return names;
}

}  // namespace quorvel::library::metadata_detail

namespace quorvel::library {

using namespace metadata_detail;

std::string familyName(std::string_view author) {
  const std::string name = tidy(author);
  const auto comma = name.find(',');
  if (comma != std::string::npos) return tidy(name.substr(0, comma));
  if (hasCjk(name) && name.find(' ') == std::string::npos) {
    const std::u32string chars = decodeUtf8(name);
    // Two-character family names are rare enough that the first character is the family name.
    return encodeUtf8(chars.substr(0, 1));
  }
  const auto words = splitOnWhiteSpace(name);
  if (words.empty()) return {};
  // Particles stay with the family name ("van der Berg", "de la Cruz").
  std::size_t start = words.size() - 1;
  static const std::set<std::string> kParticles{"van", "von", "der", "den", "de",  "la",  "le",
                                                "da",  "di",  "del", "du",  "dos", "ten", "ter"};
  while (start > 1 && kParticles.count(lowerAscii(words[start - 1])) > 0) --start;
  std::string family;
  for (std::size_t i = start; i < words.size(); ++i) {
    if (!family.empty()) family += ' ';
    family += std::string(words[i]);
  }
  return family;
}

}  // namespace quorvel::library
