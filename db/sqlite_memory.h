// SQLite's memory, taken through a thread cache of the few-KB blocks the full-text index asks for again and
// again while it reads.
#pragma once

#include <cstdint>

namespace quorvel::db {

// Routes SQLite's allocations through the cache, without SQLite's own count of them (which takes one lock
// for the whole program on every allocation). Takes effect only before SQLite's first use in the process (a
// later call changes nothing), so the database layer calls it before it opens a connection.
void installSqliteMemory();

// The bytes SQLite holds now through the cache (blocks waiting in a thread's cache not counted); 0 when
// the cache was not installed.
std::int64_t sqliteMemoryInUse();

}  // namespace quorvel::db
