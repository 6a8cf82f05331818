// Random identifiers for new rows and idempotency keys: version 4 UUIDs in lower-case text form.
#pragma once

#include <string>

namespace quorvel::research {

// Draws 122 random bits from the operating system's generator (OpenSSL); throws BareError if it fails.
std::string randomUuid();

}  // namespace quorvel::research
