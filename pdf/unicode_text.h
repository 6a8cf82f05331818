// UTF-8 for paths and extracted text. Linux paths are bytes; everything the interface receives must be valid
// UTF-8, so invalid sequences become U+FFFD where text leaves this layer (toUtf8Lossy and isValidUtf8 come
// from common/utf8.h, included here for every user of this header).
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace quorvel::pdf {

// Linux paths are bytes, but paths travel as text (the database, the interface). pathText gives a valid
// UTF-8 text that names exactly the same bytes: valid sequences stay as they are, and each byte of an
// invalid sequence (or of a code point U+10FC00..U+10FCFF already in the name) becomes the code point
// U+10FC00 + byte. osPath turns those code points back into their bytes and leaves everything else, so
// osPath(pathText(p)) == p for every p, and a path the interface was given as plain text passes unchanged.
std::string pathText(std::string_view osPath);
std::string osPath(std::string_view text);

// The extension rule shared by the inspection and the folder walk: the text after the last "." of the final
// component is valid UTF-8, three characters long and "pdf" ignoring ASCII case. A name whose only "." is
// its first character, and "." and "..", have no extension.
bool hasPdfExtension(std::string_view finalComponent);

// The operating system's description of an errno value, e.g. "No such file or directory (os error 2)".
std::string describeOsError(int errorNumber);

}  // namespace quorvel::pdf
