// Small helpers shared by the PDF test files: write a fixture file in a folder and make links.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::testing::pdf {

inline std::string put(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, bytes);
  return path.string();
}

inline std::string link(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::filesystem::create_symlink(target, at);
  return at.string();
}

// Sets the modification time of `path` to `seconds` + `nanoseconds` since 1970 (negative = before 1970).
inline bool setModified(const std::string& path, long long seconds, long nanoseconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                    {static_cast<time_t>(seconds), nanoseconds}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace quorvel::testing::pdf
