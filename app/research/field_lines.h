// How the lines of an AI analysis join the text of a card field without taking anything of the
// researcher's: the researcher's lines stay where they are, the AI's come after them, and a later analysis
// takes back only the lines an earlier one wrote that still read exactly as written. A line the researcher
// edited, by as little as one character, is the researcher's from then on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::research {

struct FieldLines {
  std::string text;                  // the field's new text
  std::vector<std::string> aiLines;  // the lines of `text` the AI wrote, for the next merge
};

// `current` is the field's text now, `earlierAiLines` what the last merge recorded for this field and
// `freshLines` the new analysis's lines as they are to be written ("• claim"). Lines compare with white
// space trimmed at both ends, since a saved field is trimmed as a whole. A fresh line the field already
// holds as the researcher's is not added again.
FieldLines mergeFieldLines(std::string_view current, const std::vector<std::string>& earlierAiLines,
                           const std::vector<std::string>& freshLines);

}  // namespace quorvel::research
