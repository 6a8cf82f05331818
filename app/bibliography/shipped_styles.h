// The citation styles and locales built into the program (app/bibliography/styles, locales), by file name.
#pragma once

#include <string_view>
#include <vector>

namespace quorvel::bibliography {

struct ShippedFile {
  std::string_view fileName;  // "apa.csl", "locales-en-US.xml"
  std::string_view text;
};

const std::vector<ShippedFile>& shippedStyleFiles();

}  // namespace quorvel::bibliography
