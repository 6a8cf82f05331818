// A full disk must fail a statement, never end the program. SQLite maps the index of the write-ahead log
// (the "-shm" file) into memory; on a file system that allocates a block only when a page is written back
// (ext4, xfs), SQLite's own extension of that file succeeds on a full disk and the first write to the
// mapped page then kills the process with SIGBUS. The guard has the file system allocate the blocks before
// SQLite maps them, so a full disk fails the mapping with an error instead. Also here: how much room a
// start needs, and how much there is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::db {

// Installs the guard for the whole process, once (after the program's SQLite allocator); every opening of a
// database file calls it first. Thread-safe.
void installWalIndexGuard();

// Bytes this process may still write on the file system that holds `path` (or its nearest existing
// parent); nullopt when the file system cannot be asked or is mounted read-only.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path);

// What opening `databaseFile` takes before the program writes anything else: the log's index as large as
// the log beside the file needs, and room for the log to take the writes of a start (a first start's
// schema, the settings it records). Blocks the index holds already are counted as room: SQLite empties the
// index when it opens the file first.
std::uint64_t spaceToStart(const std::filesystem::path& databaseFile);

// The database file and its log together: what a copy of the Library takes.
std::uint64_t databaseBytes(const std::filesystem::path& databaseFile);

// The allocated size of `file` on its disk, 0 when it does not exist.
std::uint64_t allocatedBytes(const std::filesystem::path& file);

// "0 B", "900 KB", "1.5 MB", "12 GB": decimal units, at most one decimal.
std::string describeBytes(std::uint64_t bytes);

}  // namespace quorvel::db
