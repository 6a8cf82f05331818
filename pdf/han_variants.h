// Which Chinese script a reading's characters belong to, through OpenCC's character tables.
#pragma once

#include <string>

namespace quorvel::pdf {

// How many Han characters of `text` only Simplified (or, with `traditional`, only Traditional) Chinese
// writes so: those the conversion to the other script changes, each looked up on its own. Throws
// BareError when OpenCC's tables cannot be loaded.
int oneScriptCharacters(const std::string& text, bool traditional);

}  // namespace quorvel::pdf
