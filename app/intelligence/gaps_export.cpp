/*
 * Turns a project's gap records into one Markdown or CSV text and saves it at the path the caller
 * names. exportGaps checks the path, loads the records with listGaps, picks and orders the
 * requested ones, renders them in memory and only then hands the bytes to saveExportFile. Both
 * renderers draw on the same helpers, so a gap's wording, confidence and evidence lines agree
 * between the formats and only the layout differs. Wording comes from the request first, then from
 * the stored texts or the English labels.
 */
#include "app/intelligence/gaps_export.h"

#include <cmath>
#include <map>
#include <unordered_map>

#include "app/intelligence/gaps_store.h"
#include "app/intelligence/gaps_text.h"
#include "app/metadata/citations.h"
#include "common/errors.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The fallback wording for label(). The keys after "type.", "status." and "stance." are the stored
// values themselves, so a new gap type, status or stance needs an entry here or its raw key is
// printed.
const std::map<std::string, std::string, std::less<>> kEnglish = {
    {"heading", "Research gaps"},
    {"column.type", "Type"},
    {"column.status", "Status"},
    {"column.title", "Title"},
    {"column.description", "Description"},
    {"column.boundary", "Boundary"},
    {"column.why", "Why it matters"},
    {"column.confidence", "Confidence"},
    {"column.evidence", "Evidence"},
    {"page", "p. {page}"},
    {"type.context", "Context"},
    {"type.population", "Population"},
    {"type.theory", "Theory"},
    {"type.variable", "Variable"},
    {"type.relationship", "Relationship"},
    {"type.contradiction", "Contradiction"},
    {"type.methodological", "Methodological"},
    {"type.temporal", "Temporal"},
    {"status.candidate", "Candidate"},
    {"status.saved", "Saved"},
    {"status.accepted", "Accepted"},
    {"status.rejected", "Rejected"},
    {"stance.supporting", "Supporting"},
    {"stance.contradicting", "Contradicting"},
    {"stance.boundary", "Boundary"},
};

// An empty or non-string label counts as missing, so a heading or column never goes blank. A key
// unknown to both sources comes back as itself: "type.other" would print as "type.other".
std::string label(const GapExport& request, const std::string& key) {
  const auto given = request.labels.find(key);
  if (given != request.labels.end() && given->is_string() && !given->get<std::string>().empty())
    return given->get<std::string>();
  const auto english = kEnglish.find(key);
  return english == kEnglish.end() ? key : english->second;
}

// The screen's text of a gap, else the stored one.
std::string gapText(const GapExport& request, const ordered_json& gap, const char* key) {
  // Unlike a label, an empty text from the request is taken as given and hides the stored one;
  // gapsMarkdown then leaves out that description, boundary or reason.
  const auto texts = request.texts.find(gap.at("id").get<std::string>());
  if (texts != request.texts.end() && texts->is_object()) {
    const auto text = texts->find(key);
    if (text != texts->end() && text->is_string()) return text->get<std::string>();
  }
  const auto stored = gap.find(key);
  return stored != gap.end() && stored->is_string() ? stored->get<std::string>() : std::string();
}

std::string confidenceText(const ordered_json& gap) {
  const auto& value = gap.at("confidence");
  if (!value.is_number()) return {};
  // Rounding matters because the product can fall just below the whole number: 0.57 * 100 is
  // 56.99… in binary, which a bare cast would print as 56%. A null confidence has already returned
  // an empty string.
  return std::to_string(static_cast<int>(std::lround(value.get<double>() * 100))) + "%";
}

// Builds, for example, Supporting · Some title, p. 12: "quoted words". The page part is dropped
// when the page is null, and the quote part when there is nothing to quote.
std::string evidenceLine(const GapExport& request, const ordered_json& item) {
  std::string line = label(request, "stance." + item.at("stance").get<std::string>()) + " · " +
                     item.at("paperTitle").get<std::string>();
  if (item.at("pageNumber").is_number()) {
    line += ", " + fillGapTemplate(label(request, "page"),
                                   ordered_json{{"page", item.at("pageNumber").get<std::int64_t>()}});
  }
  // The claim stands in only when the snippet is null.
  const std::string quote = item.at("snippet").is_string() ? item.at("snippet").get<std::string>()
                                                           : item.at("claim").get<std::string>();
  if (!quote.empty()) line += ": \"" + quote + "\"";
  return line;
}

// One line of Markdown: line breaks inside a text would end the item or paragraph early.
std::string oneLine(std::string text) {
  // Bytes are swapped one for one, so a CRLF leaves two spaces. Multi-byte UTF-8 characters are
  // untouched, since none of their bytes equals one of these control characters.
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

std::string csvField(const std::string& text) {
  // A field is quoted only when it holds a comma, quote or line break. Inside, each quote is
  // doubled: say "hi" becomes "say ""hi""".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

GapFormat gapFormatNamed(const std::string& name) {
  if (name == "markdown") return GapFormat::Markdown;
  if (name == "csv") return GapFormat::Csv;
  throw AppError("Gaps are exported as markdown or csv.");
}

ordered_json toJson(const GapExportResult& result) {
  return ordered_json{{"path", result.path}, {"gaps", result.gaps}, {"bytes", result.bytes}};
}

// Each gap heading starts with its own line break, which gives the blank line after the previous
// evidence list. The title, boundary and reason are flattened because they share a line with their
// markup; the description stands alone and keeps its paragraphs.
std::string gapsMarkdown(const ordered_json& gaps, const GapExport& request) {
  std::string out = "# " + label(request, "heading") + "\n";
  for (const auto& gap : gaps) {
    out += "\n## " + oneLine(gapText(request, gap, "title")) + "\n\n";
    out += label(request, "type." + gap.at("gapType").get<std::string>()) + " · " +
           label(request, "status." + gap.at("status").get<std::string>());
    if (const std::string confidence = confidenceText(gap); !confidence.empty())
      out += " · " + label(request, "column.confidence") + " " + confidence;
    out += "\n\n";
    if (const std::string description = gapText(request, gap, "description"); !description.empty())
      out += description + "\n\n";
    if (const std::string boundary = gapText(request, gap, "boundary"); !boundary.empty())
      out += "**" + label(request, "column.boundary") + ":** " + oneLine(boundary) + "\n\n";
    if (const std::string why = gapText(request, gap, "whyItMatters"); !why.empty())
      out += "**" + label(request, "column.why") + ":** " + oneLine(why) + "\n\n";
    if (!gap.at("evidence").empty()) {
      out += "**" + label(request, "column.evidence") + ":**\n\n";
      for (const auto& item : gap.at("evidence")) out += "- " + oneLine(evidenceLine(request, item)) + "\n";
    }
  }
  return out;
}

std::string gapsCsv(const ordered_json& gaps, const GapExport& request) {
  // The UTF-8 byte-order mark must be the very first bytes; it tells spreadsheet programs not to
  // read the file in a local code page.
  std::string out = "\xEF\xBB\xBF";
  // The order here must match the cells array below. Each loop runs over its own array, so a
  // column added to one alone shifts the values without any error.
  const char* columns[] = {"column.type",     "column.status", "column.title",      "column.description",
                           "column.boundary", "column.why",    "column.confidence", "column.evidence"};
  for (std::size_t i = 0; i < std::size(columns); ++i) {
    if (i > 0) out += ',';
    out += csvField(label(request, columns[i]));
  }
  out += "\r\n";
  for (const auto& gap : gaps) {
    // A gap stays one row however much evidence it has: the lines are joined with a line feed
    // inside one cell, which makes csvField quote it.
    std::string evidence;
    for (const auto& item : gap.at("evidence")) {
      if (!evidence.empty()) evidence += "\n";
      evidence += evidenceLine(request, item);
    }
    const std::string cells[] = {label(request, "type." + gap.at("gapType").get<std::string>()),
                                 label(request, "status." + gap.at("status").get<std::string>()),
                                 gapText(request, gap, "title"),
                                 gapText(request, gap, "description"),
                                 gapText(request, gap, "boundary"),
                                 gapText(request, gap, "whyItMatters"),
                                 confidenceText(gap),
                                 evidence};
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      if (i > 0) out += ',';
      out += csvField(cells[i]);
    }
    out += "\r\n";
  }
  return out;
}

GapExportResult exportGaps(db::Database& db, const GapExport& request) {
  const std::string extension = request.format == GapFormat::Markdown ? ".md" : ".csv";
  if (request.path.empty() || request.path.front() != '/')
    throw AppError("Gaps can only be saved to a full path.");
  // The length test comes first so that the subtraction below cannot wrap around. The comparison
  // is case-sensitive, so a name ending in .MD is refused.
  if (request.path.size() <= extension.size() ||
      request.path.compare(request.path.size() - extension.size(), extension.size(), extension) != 0) {
    throw AppError("Gaps in this format are saved to a file ending in " + extension + ".");
  }
  ordered_json all = listGaps(db, request.projectId);
  ordered_json chosen = ordered_json::array();
  if (request.gapIds) {
    // Looking ids up by position keeps the caller's order instead of the list's. Records are
    // copied, not moved, because an id given twice is written twice. An empty id list gives a file
    // with only the heading or header row.
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < all.size(); ++i) at.emplace(all[i].at("id").get<std::string>(), i);
    for (const std::string& id : *request.gapIds) {
      const auto found = at.find(id);
      if (found == at.end()) throw AppError("A gap to export is not in this project.");
      chosen.push_back(all[found->second]);
    }
  } else {
    chosen = std::move(all);
  }
  const std::string bytes =
      request.format == GapFormat::Markdown ? gapsMarkdown(chosen, request) : gapsCsv(chosen, request);
  // The whole text exists before the file is touched, so an error while rendering leaves the path
  // as it was. The byte count returned includes the CSV byte-order mark.
  library::saveExportFile(db, request.path, bytes, "Unable to write the gaps file: ");
  return {request.path, static_cast<std::int64_t>(chosen.size()), static_cast<std::int64_t>(bytes.size())};
}

}  // namespace quorvel::intelligence
