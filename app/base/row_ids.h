// Identifiers and time stamps the Library writes itself: random UUIDs for new rows, and file modification
// times turned into the database's ISO-8601 UTC form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::library {

// A random (version 4) UUID in lower-case text form, from OpenSSL's CSPRNG. Throws BareError if the
// generator cannot deliver, rather than ever returning a predictable id.
std::string newRowId();

// "2024-05-01T09:30:00.000Z" for milliseconds since 1970 (the form of every stamp in the database);
// an empty input stays empty, so a null modification time is stored as NULL.
std::optional<std::string> isoTimestampFromMillis(std::optional<std::int64_t> millis);

}  // namespace quorvel::library
