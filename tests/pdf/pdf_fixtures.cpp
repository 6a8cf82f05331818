// A minimal PDF writer: enough structure (catalog, page tree, fonts, xref) for MuPDF to read every page the
// way it reads a real document, with switches for the damaged forms the tests need.
#include "tests/pdf/pdf_fixtures.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "pdf/sha256.h"

namespace quorvel::testing::pdf {
namespace {

// Parentheses and backslashes delimit or escape inside a PDF literal string, so each gets a
// backslash: f(x) becomes f\(x\). Other bytes pass through unchanged.
std::string escapeLiteral(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// `size` goes in as the capacity, the worst case from compressBound, and comes back as the bytes
// really written. The final resize drops the unused tail, which would otherwise be counted in the
// stream's /Length.
std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib failed");
  }
  out.resize(size);
  return out;
}

// Four digits is a minimum width, not a limit: a value above FFFF would print five and shift the
// codes after it. The fixture alphabet stays below that, which also lets its code points stand as
// single UTF-16 units in the ToUnicode map.
std::string hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", value);
  return buffer;
}

// CIDs 1..n of the CJK font map to the code points in order of first use across a document.
std::u32string cjkAlphabet() {
  return U"\u4e2d\u6587\u6587\u672c\u63d0\u53d6\u6d4b\u8bd5\u7814\u7a76\u8bba\u6587\u9875\u9762";
}

// CIDs start at 1 because CID 0 is the missing glyph. The search returns the first match, so a
// code point listed more than once gets its lowest CID: U+6587 stands at indexes 1, 2 and 11 and
// is written as CID 2. The order of the alphabet therefore fixes the codes in the content streams
// as well as the map.
unsigned cidFor(char32_t c) {
  const std::u32string alphabet = cjkAlphabet();
  const auto at = alphabet.find(c);
  if (at == std::u32string::npos) throw std::invalid_argument("code point not in the fixture CJK font");
  return static_cast<unsigned>(at + 1);
}

std::string toUnicodeCmap() {
  std::string map =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  const std::u32string alphabet = cjkAlphabet();
  // The count must equal the number of lines that follow, and a bfchar block may hold at most 100
  // entries, so a much longer alphabet would have to be split into several blocks.
  map += std::to_string(alphabet.size()) + " beginbfchar\n";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // CID i + 1 mirrors cidFor: index 0 gives "<0001> <4E2D>". Repeated code points get an entry
    // for each of their CIDs, which does no harm as several codes may map to one character.
    map +=
        "<" + hex4(static_cast<unsigned>(i + 1)) + "> <" + hex4(static_cast<unsigned>(alphabet[i])) + ">\n";
  }
  map += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  return map;
}

// /Length counts the body as stored, after compression, and leaves out the newline before
// endstream.
std::string streamObject(const std::string& data, bool compress) {
  const std::string body = compress ? deflate(data) : data;
  std::string object = "<< /Length " + std::to_string(body.size());
  if (compress) object += " /Filter /FlateDecode";
  return object + " >>\nstream\n" + body + "\nendstream";
}

}  // namespace

// The leading of 14 is what T* moves down by, so baselines fall at 720, 706, 692 and so on. The
// 52nd line sits at 6 and later ones drop below the page. The page must name its font /F1.
std::string textOps(const std::vector<std::string>& lines) {
  std::string ops = "BT /F1 12 Tf 14 TL 72 720 Td\n";
  for (const std::string& line : lines) ops += "(" + escapeLiteral(line) + ") Tj T*\n";
  return ops + "ET\n";
}

// The font's Identity-H encoding reads two bytes per character and takes them as the CID, so the
// first two characters of the alphabet become <00010002>. A character outside the alphabet throws
// from cidFor.
std::string cjkOps(const std::u32string& text) {
  std::string hex;
  for (char32_t c : text) hex += hex4(cidFor(c));
  return "BT /F2 12 Tf 72 700 Td <" + hex + "> Tj ET\n";
}

namespace {

// Numbers the objects from 1, writes them with a cross-reference table and a trailer whose root is object
// 1. With `breakXref`, every offset and startxref point a few bytes off, so readers must repair the file.
std::string assemblePdf(const std::vector<std::string>& objects, bool breakXref) {
  // The comment of four bytes above 127 marks the file as binary for tools that guess from its
  // start. The header takes 15 bytes, so object 1 begins at offset 15.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xrefAt = out.size();
  // Entry 0 is the head of the free list and counts as an entry, hence one more than the number of
  // objects; /Size in the trailer follows the same rule.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, including the space before the newline,
    // because readers reach entry n by multiplication. With `breakXref`, object 1 is listed at 22
    // instead of 15.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", breakXref ? offset + 7 : offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(breakXref ? xrefAt + 3 : xrefAt) + "\n%%EOF\n";
  return out;
}

}  // namespace

// The first seven slots are reserved so that the fonts have fixed numbers the pages can refer to.
// The catalog and page tree are filled in last, since /Kids is known only once the pages have been
// numbered.
std::string writePdf(const PdfSpec& spec) {
  // Objects: 1 catalog, 2 page tree, 3 Helvetica, 4 CJK Type0 font, 5 its CIDFont, 6 its descriptor,
  // 7 its ToUnicode map, then each page followed by its content streams.
  std::vector<std::string> objects(7);
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  objects[3] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /FixtureSong /Encoding /Identity-H /DescendantFonts [5 0 R] "
      "/ToUnicode 7 0 R >>";
  objects[4] =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /FixtureSong /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 1000 /CIDToGIDMap /Identity >>";
  objects[5] =
      "<< /Type /FontDescriptor /FontName /FixtureSong /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>";
  objects[6] = streamObject(toUnicodeCmap(), false);

  std::string kids;
  for (const PageSpec& page : spec.pages) {
    // An object's number is its index plus one, so this is the number the push below will give the
    // page. The page must be pushed before its streams: a first page with two streams is object 8,
    // its streams are 9 and 10, and the next page is 11.
    const std::size_t pageNumber = objects.size() + 1;
    kids += std::to_string(pageNumber) + " 0 R ";
    std::string contents;
    // A lone stream is referenced directly and several go into an array, so both forms of
    // /Contents get exercised. With no streams the key is left out altogether.
    if (page.contents.size() == 1) {
      contents = " /Contents " + std::to_string(pageNumber + 1) + " 0 R";
    } else if (!page.contents.empty()) {
      contents = " /Contents [";
      for (std::size_t i = 0; i < page.contents.size(); ++i)
        contents += std::to_string(pageNumber + 1 + i) + " 0 R ";
      contents += "]";
    }
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        "/F2 4 0 R >> >>" +
        contents + " >>");
    for (const std::string& content : page.contents) objects.push_back(streamObject(content, spec.compress));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages.size()) + " >>";

  return assemblePdf(objects, spec.breakXref);
}

// An empty string still gives its page a /Contents entry with a stream of length 0, unlike a
// PageSpec without contents.
std::string simplePdf(const std::vector<std::string>& pageContents) {
  PdfSpec spec;
  for (const std::string& content : pageContents) spec.pages.push_back({{content}});
  return writePdf(spec);
}

// Bodies are written verbatim, so references inside them must match their positions in the list,
// counted from 1.
std::string rawPdf(const std::vector<std::string>& objects) {
  return assemblePdf(objects, false);
}

// Pages and their streams alternate from object 3, then comes the font, then `more`. With two
// pages, the pages are 3 and 5, their streams 4 and 6, the font 7 and the first of `more` 8. The
// numbers are computed before anything is pushed, so the order of the pushes below must match
// them.
std::string oneFontPdf(const std::vector<std::string>& pageContents, const std::string& font,
                       const std::vector<std::string>& more) {
  const std::size_t pages = pageContents.size();
  const int fontObject = static_cast<int>(3 + 2 * pages);
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
  for (std::size_t i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      std::to_string(fontObject) + " 0 R >> >> /Contents " + std::to_string(4 + 2 * i) +
                      " 0 R >>");
    objects.push_back(streamOf(pageContents[i]));
  }
  objects.push_back(font);
  for (const std::string& object : more) objects.push_back(object);
  return rawPdf(objects);
}

// Follows the layout of oneFontPdf and must change with it. It lets a caller write references into
// the font dictionary before the document exists.
int oneFontObject(std::size_t pages, std::size_t index) {
  return static_cast<int>(4 + 2 * pages + index);
}

std::string texBitmapFontPdf(const std::vector<std::vector<std::string>>& pageLines, bool identityToUnicode,
                             const std::string& namePrefix) {
  bool used[256] = {};
  std::vector<std::string> contents;
  for (const auto& lines : pageLines) {
    std::string ops = "BT /F1 10 Tf 12 TL 72 720 Td\n";
    for (const std::string& line : lines) {
      ops += "<";
      // The unsigned type keeps codes from 128 up from turning into negative indexes of `used`,
      // and from printing as more than two digits.
      for (unsigned char code : line) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", code);
        ops += hex;
        used[code] = true;
      }
      ops += "> Tj T*\n";
    }
    contents.push_back(ops + "ET\n");
  }
  // Every used code shares one glyph procedure, the first entry of `more`; in a one-page document
  // that is object 6.
  const int glyph = oneFontObject(contents.size(), 0);
  std::string differences;
  std::string procs;
  for (int code = 0; code < 256; ++code) {
    if (!used[code]) continue;
    const std::string name = namePrefix + std::to_string(code);
    // For one page and the prefix "a", code 65 adds "65 /a65" here and "/a65 6 0 R" to the glyph
    // procedures. The same name must appear in both, as it is the only link from code to glyph.
    differences += std::to_string(code) + " /" + name + " ";
    procs += "/" + name + " " + std::to_string(glyph) + " 0 R ";
  }
  std::string widths;
  for (int code = 0; code < 256; ++code) widths += "500 ";
  // The dictionary is left open so that /ToUnicode can still be appended; the closing brackets are
  // added in the return. /Widths needs 256 entries to cover /FirstChar to /LastChar. At 10 points,
  // a width of 500 under this matrix advances 5 points.
  std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << " +
      procs + ">> /Encoding << /Type /Encoding /Differences [" + differences +
      "] >> /FirstChar 0 /LastChar 255 /Widths [" + widths + "] /Resources << >>";
  std::vector<std::string> more{streamOf("500 0 0 0 450 650 d1 0 0 450 650 re f")};
  if (identityToUnicode) {
    // Index 1, because the glyph stream already holds index 0 of `more`. The single range maps
    // code 65 to U+0041.
    font += " /ToUnicode " + std::to_string(oneFontObject(contents.size(), 1)) + " 0 R";
    more.push_back(streamOf(
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n/CMapName /Identity def /CMapType 2 "
        "def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfrange <00> <FF> <0000> endbfrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n"));
  }
  return oneFontPdf(contents, font + " >>", more);
}

// Any negative `declaredLength` means the real size, while 0 is written as given. The data is
// always written whole, whatever length is declared.
std::string streamOf(const std::string& data, const std::string& extra, long long declaredLength) {
  const long long length = declaredLength >= 0 ? declaredLength : static_cast<long long>(data.size());
  return "<< /Length " + std::to_string(length) + (extra.empty() ? "" : " " + extra) + " >>\nstream\n" +
         data + "\nendstream";
}

namespace {

constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string textPage(const std::string& parent, int contentObject, int fontObject) {
  return "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
         std::to_string(fontObject) + " 0 R >> >> /Contents " + std::to_string(contentObject) + " 0 R >>";
}

std::string repeated(const std::string& ops, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += ops;
  return out;
}

// Forms numbered from `first`: form k draws form k+1 `fanout` times; the last one shows a word.
void appendNestedForms(std::vector<std::string>& objects, int first, int depth, int fanout, int fontObject) {
  // `first` must be the number the next pushed object will get, since forms refer to one another
  // by number. From 6 with depth 3, form 6 draws 7, 7 draws 8, and 8 shows the word. A depth of 0
  // adds nothing and leaves the caller's reference to `first` without an object.
  for (int level = 0; level < depth; ++level) {
    const int self = first + level;
    const bool last = level + 1 == depth;
    const std::string resources =
        last ? "/Resources << /Font << /F1 " + std::to_string(fontObject) + " 0 R >> >>"
             : "/Resources << /XObject << /X " + std::to_string(self + 1) + " 0 R >> >>";
    const std::string ops =
        last ? "BT /F1 1 Tf 0 0 Td (x) Tj ET 0 0 1 1 re f\n" : repeated("/X Do\n", fanout);
    objects.push_back(streamOf(ops, "/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources));
  }
}

}  // namespace

// Object 3 is the only page. Node 2 lists itself and node 5, and node 5 lists node 2 and itself,
// so a reader that walks the tree without tracking visited nodes never finishes.
std::string claimedPagesPdf(long long declared) {
  return rawPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [3 0 R 5 0 R 2 0 R] /Count " + std::to_string(declared) + " >>",
       textPage("2 0 R", 4, 6), streamOf(textOps({"the only page"})),
       "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 5 0 R] /Count " + std::to_string(declared) + " >>",
       kHelvetica});
}

std::string unloadablePagesPdf(int broken) {
  // 1 catalog, 2 tree, 3 font, 4/5 first page and content, 6/7 last page and content, then the broken ones.
  std::string kids = "4 0 R ";
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "",
                                   kHelvetica,
                                   textPage("2 0 R", 5, 3),
                                   streamOf(textOps({"first page"})),
                                   textPage("2 0 R", 7, 3),
                                   streamOf(textOps({"last page"}))};
  // Seven objects exist already, so the broken entries start at 8. With `broken` at 2 the kids are
  // 4, 8, 9 and 6 and the count is 4, which makes the good pages the first and the fourth.
  for (int i = 0; i < broken; ++i) {
    kids += std::to_string(objects.size() + 1) + " 0 R ";
    objects.push_back("(not a page)");
  }
  kids += "6 0 R";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(broken + 2) + " >>";
  return rawPdf(objects);
}

// The work grows as `fanout` to the power `depth` while the file grows only by one object per
// level: depth 3 and fanout 10 ask for 1000 drawings of the last form from eight objects. The
// forms start at 6, after the five objects listed here.
std::string nestedFormsPdf(int depth, int fanout) {
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /X 6 0 R >> >> "
      "/Contents 4 0 R >>",
      streamOf(repeated("q /X Do Q\n", fanout)), kHelvetica};
  appendNestedForms(objects, 6, depth, fanout, 5);
  return rawPdf(objects);
}

// The text shows the glyph four times, so a reader that does not cache glyphs runs the nested
// forms four times over. Object 7 is the font for the innermost word, and the forms start at 8.
std::string type3GlyphBombPdf(int depth, int fanout) {
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /T3 5 0 R >> >> "
      "/Contents 4 0 R >>",
      streamOf("BT /T3 12 Tf 72 720 Td (aaaa) Tj ET\n"),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /g 6 0 R >> /Encoding << /Type /Encoding /Differences [97 /g] >> /FirstChar 97 "
      "/LastChar 97 /Widths [1000] /Resources << /XObject << /X 8 0 R >> >> >>",
      streamOf("1000 0 d0\n" + repeated("q /X Do Q\n", fanout)),
      kHelvetica};
  appendNestedForms(objects, 8, depth, fanout, 7);
  return rawPdf(objects);
}

// Tile box and steps equal the page size, so one tile covers the page and the cost comes from the
// nested forms, not from repeating the tile. The forms start at 7.
std::string patternBombPdf(int depth, int fanout) {
  std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Pattern << /P 5 0 R >> >> "
      "/Contents 4 0 R >>",
      streamOf("/Pattern cs /P scn 0 0 612 792 re f\n"),
      streamOf(repeated("q /X Do Q\n", fanout),
               "/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 612 792] /XStep 612 "
               "/YStep 792 /Resources << /XObject << /X 7 0 R >> >>"),
      kHelvetica};
  appendNestedForms(objects, 7, depth, fanout, 6);
  return rawPdf(objects);
}

std::string hugeDeclaredLengthPdf() {
  return rawPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 textPage("2 0 R", 4, 5), streamOf(textOps({"a short stream"}), "", 999999999999LL),
                 kHelvetica});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that is missing or cannot be opened reads as an empty string; nothing is thrown.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string sha256Of(const std::string& bytes) {
  return quorvel::pdf::sha256Hex(bytes);
}

bool encryptWithQpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::string& userPassword, const std::string& ownerPassword) {
  const pid_t child = fork();
  if (child == 0) {
    // The arguments reach qpdf without a shell, so spaces and quotes in paths or passwords need no
    // escaping. This call returns only if qpdf could not be started.
    execlp("qpdf", "qpdf", "--encrypt", userPassword.c_str(), ownerPassword.c_str(), "256", "--",
           input.c_str(), output.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and buffered output the child copied from the test process,
    // which would otherwise run or print twice. The parent sees 127 as a failure.
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-pdf-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
  // holds the real path afterwards. The folder is created open to its owner only, hence the
  // permissions widened below.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Readable by the unprivileged child of runWithoutRoot.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A folder is yielded before the iterator steps into it, so restoring its permissions here is
    // what lets the next increment open it. Links are skipped because changing permissions follows
    // them and would alter a target that may lie outside this folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

// Under root, `body` runs in a copy of the process: only its returned string comes back, and
// changes it makes to captured variables are lost to the caller.
std::string runWithoutRoot(const std::function<std::string()>& body) {
  if (geteuid() != 0) return body();
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Supplementary groups are cleared too, or they could still grant access the test
    // expects to be denied.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const std::string result = body();
    std::size_t written = 0;
    while (written < result.size()) {
      // A pipe may take fewer bytes than offered, so the loop goes on from what was written.
      const ssize_t n = write(pipeFds[1], result.data() + written, result.size() - written);
      if (n <= 0) _exit(3);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  // The parent must close its copy of the write end, or the read loop would never see the end of
  // the data.
  close(pipeFds[1]);
  std::string result;
  char buffer[4096];
  // The pipe is drained before waitpid because its capacity is limited: with a large result the
  // child would block in write while the parent waited for it to exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Whatever arrived from a child that failed or was killed is discarded, so a partial result is
  // never returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("unprivileged child failed");
  return result;
}

}  // namespace quorvel::testing::pdf
