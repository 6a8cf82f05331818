/*
 * Rebuilds a field's text when a new AI analysis arrives: it removes lines recorded from the last
 * one, keeps the rest in order and appends the new lines. For "mine\n• A" with "• A" recorded and
 * "• B" fresh, the result is "mine\n• B" with "• B" recorded. The returned aiLines have to be
 * passed in as earlierAiLines next time, or those lines will count as the researcher's.
 */
#include "app/research/field_lines.h"

#include <algorithm>

#include "app/research/utf16.h"

namespace quorvel::research {
namespace {

// Empty text has no lines, but a trailing break yields a last empty one: "a\n" gives "a" and "".
// The views point into the given text and are valid only as long as it is.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

bool isBlank(std::string_view line) {
  return trimWhitespace(line).empty();
}

}  // namespace

FieldLines mergeFieldLines(std::string_view current, const std::vector<std::string>& earlierAiLines,
                           const std::vector<std::string>& freshLines) {
  // Each recorded line takes back at most one line of the field, so a researcher's copy of it stays.
  std::vector<std::string_view> unclaimed;
  for (const std::string& line : earlierAiLines) unclaimed.push_back(trimWhitespace(line));

  std::vector<std::string_view> kept;
  for (const std::string_view line : splitLines(current)) {
    const auto earlier = std::find(unclaimed.begin(), unclaimed.end(), trimWhitespace(line));
    // A blank recorded line claims nothing, so blank lines between the researcher's paragraphs
    // survive.
    if (earlier != unclaimed.end() && !earlier->empty()) {
      unclaimed.erase(earlier);
      continue;
    }
    kept.push_back(line);
  }
  // Blank lines that only separated the taken-back lines from the rest go with them.
  while (!kept.empty() && isBlank(kept.back())) kept.pop_back();
  while (!kept.empty() && isBlank(kept.front())) kept.erase(kept.begin());

  FieldLines merged;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) merged.text.push_back('\n');
    merged.text += kept[i];
  }
  for (const std::string& line : freshLines) {
    const std::string_view trimmed = trimWhitespace(line);
    // Only the researcher's lines are compared here. A fresh line equal to one of them is left out
    // of aiLines too, so a later merge won't take the researcher's line away.
    const bool held = std::any_of(kept.begin(), kept.end(),
                                  [&](std::string_view own) { return trimWhitespace(own) == trimmed; });
    // Repeats within the fresh lines are written and recorded once.
    if (held || std::find(merged.aiLines.begin(), merged.aiLines.end(), line) != merged.aiLines.end())
      continue;
    if (!merged.text.empty()) merged.text.push_back('\n');
    merged.text += line;
    merged.aiLines.push_back(line);
  }
  return merged;
}

}  // namespace quorvel::research
