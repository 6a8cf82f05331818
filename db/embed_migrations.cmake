# Turns the migration SQL files into one C++ source holding their text byte for byte, so the program carries
# its schema with it. Run at build time: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.sql|b.sql> -P embed_migrations.cmake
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

set(content "// Generated at build time from db/migrations/*.sql by db/embed_migrations.cmake. Do not edit.
#include \"db/embedded_migrations.h\"

namespace quorvel::db {
namespace {
${arrays}}  // namespace

const std::vector<EmbeddedSqlFile>& embeddedMigrationFiles() {
  static const std::vector<EmbeddedSqlFile> files{
${entries}  };
  return files;
}

}  // namespace quorvel::db
")

# Rewrite only on change, so an unchanged schema does not trigger a rebuild.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT "${previous}" STREQUAL "${content}")
  file(WRITE ${OUTPUT} "${content}")
endif()
