// The researcher's say over the text of a PDF that opens only with its password. Its text stays out of the
// Library (pages and index) until the researcher asks for it to be indexed on this computer; revoking that
// deletes every page of it again. store_captured_page_text checks the same record (library_queries.h).
#pragma once

#include <cstdint>
#include <string>

#include "db/database.h"

namespace quorvel::library {

inline constexpr const char* kNotProtectedMessage =
    "This PDF needs no password: its text is indexed like that of any other paper.";

// Records that the paper's text may be stored and indexed; returns when that was first recorded (asking
// again keeps the first time). Throws AppError kPaperGoneMessage for a paper not in the Library and
// kNotProtectedMessage for one whose PDF needs no password.
std::string consentToPaperText(db::Database& db, const std::string& paperId);

// Deletes every stored page of the paper (the index follows through its triggers) and the consent, in one
// transaction; returns the number of pages deleted. Also how text an earlier version stored without asking
// is declined. Same failures as consentToPaperText, with nothing changed.
std::int64_t revokePaperTextConsent(db::Database& db, const std::string& paperId);

}  // namespace quorvel::library
