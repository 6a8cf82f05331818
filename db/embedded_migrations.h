// The migration SQL files as compiled into the program, in file-name order. The text of each file is kept
// byte for byte, since the recorded checksum of an applied migration covers every byte.
#pragma once

#include <string_view>
#include <vector>

namespace quorvel::db {

struct EmbeddedSqlFile {
  std::string_view fileName;  // "0001_create_local_research_workspace.sql"
  std::string_view text;
};

const std::vector<EmbeddedSqlFile>& embeddedMigrationFiles();

}  // namespace quorvel::db
