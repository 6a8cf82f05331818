// Test PDFs written from scratch at test time: a tiny writer for text, empty, CJK (with a ToUnicode map),
// compressed and oversized pages, plus damaged variants, and a temporary folder that removes itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing::pdf {

// Content-stream operators drawing `lines` in Helvetica, one line under the other.
std::string textOps(const std::vector<std::string>& lines);
// Content-stream operators drawing the code points `text` with the CJK font (each mapped through ToUnicode).
std::string cjkOps(const std::u32string& text);

struct PageSpec {
  std::vector<std::string> contents;  // one content stream each; an empty list gives a page without /Contents
};

struct PdfSpec {
  std::vector<PageSpec> pages;
  bool compress = false;   // FlateDecode every content stream
  bool breakXref = false;  // write wrong offsets in the cross-reference table
};

std::string writePdf(const PdfSpec& spec);
// One page per entry, each with a single uncompressed content stream.
std::string simplePdf(const std::vector<std::string>& pageContents);

// Objects 1..n written as given (object 1 is the catalog), with a correct cross-reference table.
std::string rawPdf(const std::vector<std::string>& objects);
// "<< /Length <size of data> <extra> >> stream ... endstream", or with `declaredLength` instead of the size.
std::string streamOf(const std::string& data, const std::string& extra = "", long long declaredLength = -1);

// Hostile files, small enough to commit as fuzz seeds and quick to make in a test:
// a page tree that declares `declared` pages (and loops back on itself) around one real page of text;
std::string claimedPagesPdf(long long declared);
// one real page, then `broken` page-tree entries that name objects which are no pages, then a second page;
std::string unloadablePagesPdf(int broken);
// a page that draws a form `fanout` times, each form drawing the next `fanout` times, `depth` forms deep;
std::string nestedFormsPdf(int depth, int fanout);
// the same bomb behind a Type 3 glyph, and behind a tiling pattern that fills the page;
std::string type3GlyphBombPdf(int depth, int fanout);
std::string patternBombPdf(int depth, int fanout);
// a page whose content stream declares a length of about a terabyte.
std::string hugeDeclaredLengthPdf();

// Pages of text in one font /F1 given as its dictionary, each page drawing its content stream; `more` are
// objects numbered from 3 + 2 * pages on, for the font to refer to.
std::string oneFontPdf(const std::vector<std::string>& pageContents, const std::string& font,
                       const std::vector<std::string>& more = {});
// The object number `oneFontPdf` gives the `index`th of `more` for a document of `pages` pages.
int oneFontObject(std::size_t pages, std::size_t index);

// Pages set as TeX writes its bitmap (PK) fonts: a Type 3 font whose glyphs are named "a<code>" (or
// `namePrefix` + code), every glyph a box of 500 units, without a ToUnicode map unless `identityToUnicode`
// (each code mapped to the code point of its number). Each line holds the codes it shows.
std::string texBitmapFontPdf(const std::vector<std::vector<std::string>>& pageLines,
                             bool identityToUnicode = false, const std::string& namePrefix = "a");

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);
std::string sha256Of(const std::string& bytes);

// Runs qpdf to encrypt `input` into `output` with AES-256; returns false when qpdf is unavailable or fails.
bool encryptWithQpdf(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::string& userPassword, const std::string& ownerPassword);

// A fresh folder under the system temp folder, removed with everything in it (permissions restored first).
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs `body` in a child process that has dropped root (uid/gid 65534) when the tests run as root, or in
// this process otherwise, so that permission bits really deny. Returns what `body` returned.
std::string runWithoutRoot(const std::function<std::string()>& body);

}  // namespace quorvel::testing::pdf
