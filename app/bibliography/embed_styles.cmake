# Turns the shipped citation styles and locales into one C++ source holding their text byte for byte, so the
# program can format citations on a system without the Debian packages. Run at build time:
# cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.csl|b.xml> -P embed_styles.cmake
string(REPLACE "|" ";" INPUTS "${INPUTS}")
list(SORT INPUTS)
set(arrays "")
set(entries "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name ${input} NAME)
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from app/bibliography/styles and locales by embed_styles.cmake. Do not edit.
#include \"app/bibliography/shipped_styles.h\"

namespace quorvel::bibliography {
namespace {
${arrays}}  // namespace

const std::vector<ShippedFile>& shippedStyleFiles() {
  static const std::vector<ShippedFile> files{
${entries}  };
  return files;
}

}  // namespace quorvel::bibliography
")

if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
