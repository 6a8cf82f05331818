// libxlsxwriter writes a workbook only to a file of its own naming; it writes into a private folder (mode
// 0700) and the bytes then go through the same recorded temporary file and rename as every export.
#include "app/intelligence/matrix_export.h"

#include <stdlib.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "app/base/unicode_text.h"
#include "app/intelligence/projects.h"
#include "app/metadata/citations.h"
#include "common/errors.h"

namespace quorvel::intelligence {
namespace {

using nlohmann::json;

// A cell of a spreadsheet holds at most 32,767 characters; longer card text is cut with an ellipsis.
constexpr std::size_t kMaxSpreadsheetCell = 32'000;

// Fallback texts for keys that are not matrix columns; the columns bring their English label from
// the column table. MatrixLabels consults this after that table.
const std::unordered_map<std::string_view, std::string_view> kEnglishLabels = {
    {"evidence.paper", "Paper"},     {"evidence.field", "Field"}, {"evidence.page", "Page"},
    {"evidence.snippet", "Snippet"}, {"evidence.claim", "Claim"}, {"evidence.status", "Status"},
    {"evidence.source", "Source"},   {"sheet.matrix", "Matrix"},  {"sheet.evidence", "Evidence"},
};

// C0 control characters other than tab and line feed have no place in XML, nor in a table cell.
std::string withoutControls(std::string_view text) {
  // Works byte by byte, which is sound for UTF-8: the bytes of a multi-byte character are all 0x80
  // or above, so none is taken for a control. Carriage returns go as well, which turns a CRLF
  // inside a cell into a plain line feed.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\n' && c != '\t') continue;
    if (byte == 0x7F) continue;
    out.push_back(c);
  }
  return out;
}

// Cuts on a code point boundary, since i always stands at the start of a character. A text of
// exactly 32,000 points is left alone; one of 32,001 keeps its first 32,000 and gains the
// ellipsis, still below the limit of a cell.
std::string spreadsheetText(std::string_view text) {
  std::string clean = withoutControls(text);
  std::size_t points = 0;
  for (std::size_t i = 0; i < clean.size();) {
    if (++points > kMaxSpreadsheetCell) {
      clean.resize(i);
      clean += "\xE2\x80\xA6";  // …
      break;
    }
    i += decodeUtf8At(clean, i).length;
  }
  return clean;
}

// A sheet name: at most 31 characters, none of : \ / ? * [ ].
std::string sheetName(std::string_view text) {
  std::string out;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size() && points < 31; ++points) {
    const auto c = decodeUtf8At(text, i);
    // Characters outside ASCII are mapped to a null so that they cannot match the forbidden set
    // and are copied whole, with all their bytes.
    const char ascii = c.codePoint < 0x80 ? static_cast<char>(c.codePoint) : '\0';
    if (std::string_view(":\\/?*[]").find(ascii) != std::string_view::npos && ascii != '\0') {
      // Replaced, not dropped, so words stay apart: A/B becomes "A B". The limit of 31 counts code
      // points, not bytes.
      out.push_back(' ');
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

// Whether a spreadsheet program opening the CSV would read the cell as a formula: a title taken from a PDF
// or a line an AI wrote could otherwise run one on the researcher's machine. A plain negative number stays.
bool readAsFormula(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (first == '=' || first == '+' || first == '@' || first == '\t' || first == '\r') return true;
  if (first != '-') return false;
  const std::string_view rest = text.substr(1);
  // With a leading minus, -5.2 passes as a number, while -2+3 is treated as a formula because of
  // the plus, and so is a lone minus because nothing follows it.
  const bool plainNumber = !rest.empty() && rest.find_first_not_of("0123456789.") == std::string_view::npos;
  return !plainNumber;
}

// The guard comes before the quoting so that the apostrophe lands inside the quotes. The cell =A1,
// "x" first becomes '=A1, "x" and then, for its comma and quotes, "'=A1, ""x""". Cells that begin
// or end with a space are quoted too, so that a reader does not trim them.
std::string csvField(std::string_view cell) {
  // A leading apostrophe is how spreadsheet programs keep a cell as text.
  const std::string guarded = readAsFormula(cell) ? "'" + std::string(cell) : std::string(cell);
  const std::string_view text = guarded;
  const bool quote = text.find_first_of("\",\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"')
      out += "\"\"";
    else
      out.push_back(c);
  }
  return out + "\"";
}

// Keeps the text on one line and inside its column, as a raw line feed or pipe would break the
// table row. A pipe gets a backslash, a line feed becomes a break tag and a carriage return is
// dropped, so CRLF gives one break. Headings and evidence bullets use it as well, for the same
// need of a single line.
std::string markdownCell(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '|') {
      out += "\\|";
    } else if (c == '\r') {
      continue;
    } else if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  return std::string(trimWhiteSpace(out));
}

// Gives, for example, "verified, AI". Both words come from the stored values and do not pass
// through the labels.
std::string statusAndSource(const EvidenceDetail& item) {
  return item.status + ", " + (item.source == "ai" ? "AI" : item.source);
}

// Runs when an exception leaves matrixXlsx with the workbook still open. workbook_close both
// writes the file and frees the workbook, so it is the way to release the memory; its result is
// dropped here, as another error is already on its way.
struct WorkbookCloser {
  void operator()(lxw_workbook* workbook) const { workbook_close(workbook); }
};

// A folder only this process can enter, removed with everything in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-xlsx-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string, and path_ is set from
    // it afterwards. When it fails the constructor throws, so the destructor does not run and
    // nothing is removed.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw BareError("Unable to write the spreadsheet: no temporary folder");
    path_ = pattern;
  }
  // The overload with an error code keeps a failed removal from throwing out of the destructor,
  // which could run during another exception.
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder when it goes, while the first object still works in it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Turns a libxlsxwriter result into an exception. Thrown inside matrixXlsx, it unwinds through
// WorkbookCloser and then PrivateFolder, so the workbook is freed and the partial file removed.
void check(lxw_error error) {
  if (error != LXW_NO_ERROR)
    throw BareError(std::string("Unable to write the spreadsheet: ") + lxw_strerror(error));
}

// Excel's width unit is about one character of 7 pixels.
double columnWidth(const MatrixColumn& column, const json& widths) {
  // A saved pixel width is divided by 7 and held between 6 and 120: 350 gives 50, 20 gives 6 and
  // 2000 gives 120. A width that is absent or not a number falls through to the fixed widths
  // below.
  if (widths.is_object()) {
    const auto width = widths.find(std::string(column.key));
    if (width != widths.end() && width->is_number())
      return std::clamp(width->get<double>() / 7.0, 6.0, 120.0);
  }
  if (column.key == "title") return 40;
  if (column.key == "year") return 8;
  return column.kind == "card" ? 45 : 22;
}

// Takes the last bytes in lower case, so /tmp/Matrix.CSV with length 4 gives .csv. A path shorter
// than that gives an empty string, which matches no extension.
std::string lowerExtension(const std::string& path, std::size_t length) {
  if (path.size() < length) return {};
  return library::lowerAscii(std::string_view(path).substr(path.size() - length));
}

}  // namespace

// The names are matched exactly, in lower case; anything else is refused instead of falling back
// to a default format.
MatrixFormat matrixFormatNamed(const std::string& name) {
  if (name == "csv") return MatrixFormat::Csv;
  if (name == "xlsx") return MatrixFormat::Xlsx;
  if (name == "markdown") return MatrixFormat::Markdown;
  throw AppError("A literature matrix is exported as csv, xlsx or markdown.");
}

const char* matrixFileExtension(MatrixFormat format) {
  switch (format) {
    case MatrixFormat::Csv:
      return ".csv";
    case MatrixFormat::Xlsx:
      return ".xlsx";
    case MatrixFormat::Markdown:
      return ".md";
  }
  // Reached for a value outside the enumerators alone; the cases above return for each named
  // format.
  return ".csv";
}

// Anything but an object becomes an empty one, so a request without labels simply gets the English
// texts and the lookup below can rely on an object.
MatrixLabels::MatrixLabels(const json& labels) : labels_(labels.is_object() ? labels : json::object()) {}

// Tries the caller's label, then the column's English label, then the other English texts, and
// last the key itself, so a header is not left blank for a known key. For year, a given "  Jahr "
// yields "Jahr", while a given label of spaces alone counts as absent and yields "Year".
std::string MatrixLabels::operator()(std::string_view key) const {
  const auto given = labels_.find(std::string(key));
  if (given != labels_.end() && given->is_string()) {
    std::string text(trimWhiteSpace(given->get<std::string>()));
    if (!text.empty()) return withoutControls(text);
  }
  if (const MatrixColumn* column = findMatrixColumn(key)) return std::string(column->label);
  const auto english = kEnglishLabels.find(key);
  return english != kEnglishLabels.end() ? std::string(english->second) : std::string(key);
}

std::string matrixCsv(const LiteratureMatrix& matrix, const MatrixLabels& labels) {
  // The UTF-8 byte order mark lets Excel recognise the encoding; without it, accented names can be
  // shown wrongly. The three bytes are part of the byte count the export reports.
  std::string out = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < matrix.columns.size(); ++i) {
    if (i > 0) out += ',';
    // Labels come from the request, so the header goes through the same formula guard and quoting
    // as the cells.
    out += csvField(labels(matrix.columns[i]));
  }
  out += "\r\n";
  for (const MatrixRow& row : matrix.rows) {
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
      if (i > 0) out += ',';
      // Controls go before csvField sees the text, so a character hidden behind a leading control
      // is judged as the first one. Line feeds remain and are kept inside quotes.
      out += csvField(withoutControls(row.cells[i].text));
    }
    out += "\r\n";
  }
  return out;
}

// Writes the table, then, if there is any evidence, a section of bullets under one heading per
// paper. The evidence has to arrive grouped by paper, as loadMatrixEvidence delivers it: a heading
// is written at each change of paper id, so mixed items would repeat headings.
std::string matrixMarkdown(const LiteratureMatrix& matrix, const std::vector<EvidenceDetail>& evidence,
                           const MatrixLabels& labels) {
  std::string out = "|";
  for (const std::string& key : matrix.columns) out += " " + markdownCell(labels(key)) + " |";
  out += "\n|";
  for (std::size_t i = 0; i < matrix.columns.size(); ++i) out += " --- |";
  out += "\n";
  for (const MatrixRow& row : matrix.rows) {
    out += "|";
    for (const MatrixCell& cell : row.cells) out += " " + markdownCell(withoutControls(cell.text)) + " |";
    out += "\n";
  }
  if (evidence.empty()) return out;
  // Holds pointers into matrix.rows, which is const here and does not move while they are used.
  std::unordered_map<std::string, const MatrixRow*> rowOf;
  for (const MatrixRow& row : matrix.rows) rowOf.emplace(row.paperId, &row);
  out += "\n## " + markdownCell(labels("sheet.evidence")) + "\n";
  std::string paper;
  for (const EvidenceDetail& item : evidence) {
    if (item.paperId != paper) {
      paper = item.paperId;
      const auto row = rowOf.find(paper);
      // The paper id stands in for the title when the item's paper has no row in the matrix.
      out += "\n### " + markdownCell(row == rowOf.end() ? paper : row->second->title) + "\n\n";
    }
    out += "- **" + markdownCell(labels(item.fieldKey)) + "**";
    if (item.pageNumber)
      out += ", " + markdownCell(labels("evidence.page")) + " " + std::to_string(*item.pageNumber);
    out += " (" + statusAndSource(item) + "): ";
    const std::string snippet = markdownCell(withoutControls(item.snippet));
    const std::string claim = markdownCell(withoutControls(item.claim));
    if (!snippet.empty()) out += "\xE2\x80\x9C" + snippet + "\xE2\x80\x9D";  // “ ”
    // The claim is left out when it repeats the snippet, compared after both were cleaned. The
    // dash is there to part the two, so a claim without a snippet follows the colon directly.
    if (!claim.empty() && claim != snippet) out += (snippet.empty() ? "" : " \xE2\x80\x94 ") + claim;
    out += "\n";
  }
  return out;
}

// Fills two sheets, the matrix and its evidence, and returns the finished file as bytes. The
// evidence sheet is made with its header even when there are no items, so the workbook has the
// same shape each time.
std::string matrixXlsx(const LiteratureMatrix& matrix, const std::vector<EvidenceDetail>& evidence,
                       const MatrixLabels& labels, const json& widths) {
  // Declared before the workbook so that it is destroyed after it: the library still writes into
  // this folder while it closes.
  PrivateFolder folder;
  const std::filesystem::path file = folder.path() / "matrix.xlsx";
  // The option takes a writable char pointer, hence a string of its own. It lives outside the
  // block below, so the buffer outlasts the workbook that was given it.
  std::string temporaryFolder = folder.path().string();
  {
    lxw_workbook_options options{};
    options.tmpdir = temporaryFolder.data();
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(file.c_str(), &options));
    if (!workbook) throw BareError("Unable to write the spreadsheet: the workbook could not be made");
    lxw_format* header = workbook_add_format(workbook.get());
    format_set_bold(header);
    format_set_text_wrap(header);
    format_set_align(header, LXW_ALIGN_VERTICAL_TOP);
    format_set_bg_color(header, 0xE8EEF7);
    lxw_format* wrapped = workbook_add_format(workbook.get());
    format_set_text_wrap(wrapped);
    format_set_align(wrapped, LXW_ALIGN_VERTICAL_TOP);

    // Cleaned first and shortened to a sheet name second, so control characters do not use up any
    // of the 31 places.
    const std::string matrixName = sheetName(spreadsheetText(labels("sheet.matrix")));
    const std::string evidenceName = sheetName(spreadsheetText(labels("sheet.evidence")));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), matrixName.c_str());
    // Two sheets cannot share a name. If both labels shorten to the same text, the null name lets
    // the library pick its default one for the second sheet.
    lxw_worksheet* evidenceSheet =
        workbook_add_worksheet(workbook.get(), evidenceName == matrixName ? nullptr : evidenceName.c_str());
    if (sheet == nullptr || evidenceSheet == nullptr) {
      throw BareError("Unable to write the spreadsheet: a sheet name was refused");
    }
    for (std::size_t i = 0; i < matrix.columns.size(); ++i) {
      const auto col = static_cast<lxw_col_t>(i);
      // The format set on the column covers cells that are not written, so skipped empty cells
      // look like their neighbours. The header cell written next brings its own format.
      check(worksheet_set_column(sheet, col, col, columnWidth(*findMatrixColumn(matrix.columns[i]), widths),
                                 wrapped));
      check(
          worksheet_write_string(sheet, 0, col, spreadsheetText(labels(matrix.columns[i])).c_str(), header));
    }
    for (std::size_t r = 0; r < matrix.rows.size(); ++r) {
      const MatrixRow& row = matrix.rows[r];
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        const std::string text = spreadsheetText(row.cells[i].text);
        // An empty text leaves the cell truly blank instead of storing an empty string.
        if (text.empty()) continue;
        // Row 0 is the header, so matrix row r goes to sheet row r + 1. Text is written as a
        // string cell, which a spreadsheet program does not evaluate, so the apostrophe guard of
        // the CSV is not needed.
        check(worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(i),
                                     text.c_str(), wrapped));
      }
    }
    // The header row, and the title column when it leads.
    worksheet_freeze_panes(sheet, 1, !matrix.columns.empty() && matrix.columns.front() == "title" ? 1 : 0);

    const char* const evidenceKeys[] = {"evidence.paper",   "evidence.field", "evidence.page",
                                        "evidence.snippet", "evidence.claim", "evidence.status",
                                        "evidence.source"};
    // Runs parallel to evidenceKeys, and the loop's 7 is the length of both. The writes further
    // down use fixed column numbers 0 to 6, so a new or moved column has to change in all of these
    // places.
    const double evidenceWidths[] = {36, 22, 7, 60, 45, 12, 10};
    for (lxw_col_t col = 0; col < 7; ++col) {
      check(worksheet_set_column(evidenceSheet, col, col, evidenceWidths[col], wrapped));
      check(worksheet_write_string(evidenceSheet, 0, col, spreadsheetText(labels(evidenceKeys[col])).c_str(),
                                   header));
    }
    // Evidence items carry the paper id alone; the title for the first column is looked up here,
    // and an id without a row gives an empty title.
    std::unordered_map<std::string, std::string> titleOf;
    for (const MatrixRow& row : matrix.rows) titleOf.emplace(row.paperId, row.title);
    for (std::size_t r = 0; r < evidence.size(); ++r) {
      const EvidenceDetail& item = evidence[r];
      const auto row = static_cast<lxw_row_t>(r + 1);
      check(worksheet_write_string(evidenceSheet, row, 0, spreadsheetText(titleOf[item.paperId]).c_str(),
                                   wrapped));
      check(worksheet_write_string(evidenceSheet, row, 1, spreadsheetText(labels(item.fieldKey)).c_str(),
                                   wrapped));
      if (item.pageNumber) {
        // Written as a number, so the column sorts 9 before 10; an item without a page leaves the
        // cell blank.
        check(worksheet_write_number(evidenceSheet, row, 2, static_cast<double>(*item.pageNumber), wrapped));
      }
      if (!item.snippet.empty()) {
        check(worksheet_write_string(evidenceSheet, row, 3, spreadsheetText(item.snippet).c_str(), wrapped));
      }
      if (!item.claim.empty()) {
        check(worksheet_write_string(evidenceSheet, row, 4, spreadsheetText(item.claim).c_str(), wrapped));
      }
      check(worksheet_write_string(evidenceSheet, row, 5, item.status.c_str(), wrapped));
      check(worksheet_write_string(evidenceSheet, row, 6, (item.source == "ai" ? "AI" : item.source).c_str(),
                                   wrapped));
    }
    worksheet_freeze_panes(evidenceSheet, 1, 0);
    // release() comes first because workbook_close frees the workbook; otherwise the closer would
    // free it a second time at the end of the block. Closing by hand is also what makes the result
    // visible, as errors of the actual file writing show up here.
    const lxw_error closed = workbook_close(workbook.release());
    check(closed);
  }
  // The file is complete once the workbook is closed, so the read waits until after the block. It
  // has to finish before the function returns, when the folder and the file in it are removed.
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without reaching its end, and that is
  // reported instead of returning an empty workbook.
  if (!in.good() && !in.eof()) throw BareError("Unable to write the spreadsheet: it could not be read back");
  return bytes;
}

nlohmann::ordered_json toJson(const MatrixExportResult& result) {
  return nlohmann::ordered_json{
      {"path", result.path}, {"rows", result.rows}, {"columns", result.columns}, {"bytes", result.bytes}};
}

// Checks the path, loads the matrix, narrows it to the chosen papers, renders it to bytes in
// memory and saves those last. An error in any step before the save therefore leaves a file
// already at the path as it was.
MatrixExportResult exportLiteratureMatrix(db::Database& db, const MatrixExport& request) {
  const std::string extension = matrixFileExtension(request.format);
  // A relative path would depend on the working directory of the process, so one that does not
  // start with a slash is refused.
  if (request.path.empty() || request.path.front() != '/') {
    throw AppError("The literature matrix can only be saved to a full path.");
  }
  // The comparison ignores case, so /tmp/Matrix.XLSX is accepted for the xlsx format. The format
  // comes from the request; the extension has to agree with it and does not choose it.
  if (request.path.size() <= extension.size() ||
      lowerExtension(request.path, extension.size()) != extension) {
    throw AppError("A literature matrix in this format is saved to a file ending in " + extension + ".");
  }
  LiteratureMatrix matrix = loadLiteratureMatrix(db, request.scope, request.columns);
  // The list sets the order of the rows as well as the choice, and a repeated id counts once: C,
  // A, C exports C, then A. An id outside the scope stops the export, so no paper goes missing
  // unnoticed. A list that is given but empty leaves just the headers.
  if (request.paperIds) {
    std::unordered_map<std::string, std::size_t> rowOf;
    for (std::size_t i = 0; i < matrix.rows.size(); ++i) rowOf.emplace(matrix.rows[i].paperId, i);
    std::vector<MatrixRow> chosen;
    std::vector<bool> taken(matrix.rows.size(), false);
    for (const std::string& id : *request.paperIds) {
      const auto found = rowOf.find(id);
      if (found == rowOf.end()) throw AppError("A paper to export is not in this literature matrix.");
      if (taken[found->second]) continue;
      taken[found->second] = true;
      chosen.push_back(matrix.rows[found->second]);
    }
    matrix.rows = std::move(chosen);
  }
  // Stays empty for a collection or the Library, so columnWidth uses its fixed widths there. Of
  // the three formats, xlsx is the one that uses widths.
  json widths = json::object();
  if (request.scope.projectId) {
    for (const json& column : loadMatrixLayout(db, *request.scope.projectId).at("columns")) {
      if (column.contains("width")) widths[column.at("key").get<std::string>()] = column.at("width");
    }
  }
  const MatrixLabels labels(request.labels);
  std::string bytes;
  // The evidence is loaded in the branches that print it, so a CSV export does without the
  // statement per paper. It is loaded after the rows were narrowed and follows their choice and
  // order.
  switch (request.format) {
    case MatrixFormat::Csv:
      bytes = matrixCsv(matrix, labels);
      break;
    case MatrixFormat::Xlsx:
      bytes = matrixXlsx(matrix, loadMatrixEvidence(db, matrix), labels, widths);
      break;
    case MatrixFormat::Markdown:
      bytes = matrixMarkdown(matrix, loadMatrixEvidence(db, matrix), labels);
      break;
  }
  library::saveExportFile(db, request.path, bytes, "Unable to write the literature matrix file: ");
  // The row count is that of the papers written, without the header line.
  return {request.path, static_cast<std::int64_t>(matrix.rows.size()),
          static_cast<std::int64_t>(matrix.columns.size()), static_cast<std::int64_t>(bytes.size())};
}

}  // namespace quorvel::intelligence
