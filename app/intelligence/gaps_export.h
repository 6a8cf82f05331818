// A project's gaps written out: Markdown for a document (a section per gap with its boundary, why it
// matters and the evidence behind it, page by page) and CSV for a spreadsheet (UTF-8 with a byte-order
// mark, RFC 4180 quoting, CRLF rows). The file replaces the one at the path through a recorded temporary
// file and a rename, as every export does, so a failed export leaves the old file.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace quorvel::intelligence {

enum class GapFormat { Markdown, Csv };

// "markdown" or "csv"; AppError for anything else.
GapFormat gapFormatNamed(const std::string& name);

struct GapExport {
  std::string projectId;
  GapFormat format = GapFormat::Markdown;
  std::string path;
  std::optional<std::vector<std::string>> gapIds;  // the gaps to write, in this order; all when absent
  // {<gap id>: {title, description, boundary, whyItMatters}}: the texts as the screen shows them in the
  // researcher's language; a gap without them is written with its stored texts.
  nlohmann::json texts = nlohmann::json::object();
  // Labels by key: heading, column.type, column.status, column.title, column.description,
  // column.boundary, column.why, column.confidence, column.evidence, page ("p. {page}"), type.<gap type>,
  // status.<status>, stance.<stance>. Missing ones are English.
  nlohmann::json labels = nlohmann::json::object();
};

struct GapExportResult {
  std::string path;
  std::int64_t gaps = 0;
  std::int64_t bytes = 0;
};
nlohmann::ordered_json toJson(const GapExportResult& result);

// The file's text for the gap records (listGaps) given.
std::string gapsMarkdown(const nlohmann::ordered_json& gaps, const GapExport& request);
std::string gapsCsv(const nlohmann::ordered_json& gaps, const GapExport& request);

// Checks the path (absolute, ending in .md or .csv) and the gap ids (each a gap of the project) before
// anything is written. BareError when the folder cannot be written.
GapExportResult exportGaps(db::Database& db, const GapExport& request);

}  // namespace quorvel::intelligence
