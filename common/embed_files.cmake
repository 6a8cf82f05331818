# Turns files into one C++ source holding their text byte for byte, so the program carries them with it.
# Run at build time:
#   cmake -DOUTPUT=<file.cpp> -DINPUTS=<a|b> -DHEADER=<include> -DNAMESPACE=<ns> -DTYPE=<entry type>
#         -DFUNCTION=<accessor> -DSOURCE=<what the files are, for the banner> -P embed_files.cmake
# The header declares `const std::vector<TYPE>& FUNCTION();` with TYPE an aggregate {file name, text}.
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
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    "
         bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from ${SOURCE} by common/embed_files.cmake. Do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {
namespace {
${arrays}}  // namespace

const std::vector<${TYPE}>& ${FUNCTION}() {
  static const std::vector<${TYPE}> files{
${entries}  };
  return files;
}

}  // namespace ${NAMESPACE}
")

# Rewrite only on change, so unchanged files do not trigger a rebuild.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
