// The title a paper shows before anything better is read from it, made from its file name. The import gives
// a new paper this title, and the metadata decision falls back to it.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::library {

// "Smith_2020--Trust-in-AI.PDF" -> "Smith 2020 Trust in AI": one trailing ".pdf" removed (any case), runs
// of underscores and hyphens and runs of white space made one space, ends trimmed. May be empty.
std::string titleFromFilename(std::string_view filename);

}  // namespace quorvel::library
