// Titles made from file names. Only the ".pdf" suffix, underscores, hyphens and white space are touched, so
// a name in any script keeps its letters as they are.
#include "app/metadata/filename_title.h"

#include "app/base/unicode_text.h"
#include "common/utf8.h"

namespace quorvel::library {

std::string titleFromFilename(std::string_view filename) {
  std::string name(filename);
  constexpr std::string_view kSuffix = ".pdf";
  if (name.size() >= kSuffix.size()) {
    bool suffix = true;
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
      const char c = name[name.size() - kSuffix.size() + i];
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != kSuffix[i]) suffix = false;
    }
    if (suffix) name.resize(name.size() - kSuffix.size());
  }
  std::string spaced;
  spaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '_' || name[i] == '-') {
      if (spaced.empty() || (name[i - 1] != '_' && name[i - 1] != '-')) spaced.push_back(' ');
    } else {
      spaced.push_back(name[i]);
    }
  }
  return std::string(trimWhiteSpace(collapseWhiteSpace(spaced)));
}

}  // namespace quorvel::library
