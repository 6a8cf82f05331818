// The paper writer: standard Type 1 fonts for Latin text (WinAnsi), one CID font with a ToUnicode map built
// from the CJK characters the document uses, text rise for markers, and an info dictionary in UTF-16.
#include "tests/pdf/paper_pdf.h"

#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include "common/utf8.h"

namespace quorvel::testing::pdf {
namespace {

// Builds a complete PDF as one string from a description of pages and lines. writePaperPdf renders
// the lines first, through lineOps and showRun, while a single CjkFont shared by the whole
// document gives each new wide character a CID. The ToUnicode map can only be written after that,
// since it has to cover the CIDs handed out on all pages. Objects are then numbered by their place
// in a vector, written in order, and their byte offsets collected for the cross-reference table.
// bodyLines stands apart and makes repeatable filler lines to put on such pages.
bool isWide(char32_t c) {
  return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// WinAnsi byte for a code point the standard fonts can show, or 0.
unsigned char winAnsi(char32_t c) {
  // WinAnsi and Unicode agree in these two ranges, so the code point is the byte. 0x7F to 0x9F
  // match neither range nor a case below and give 0, which showRun turns into an exception.
  if (c >= 0x20 && c < 0x7F) return static_cast<unsigned char>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
  switch (c) {
    case 0x2020:
      return 0x86;  // †
    case 0x2021:
      return 0x87;  // ‡
    case 0x2022:
      return 0x95;
    case 0x2013:
      return 0x96;
    case 0x2014:
      return 0x97;
    case 0x201C:
      return 0x93;
    case 0x201D:
      return 0x94;
    case 0x2019:
      return 0x92;
    case 0x2018:
      return 0x91;
    case 0x0160:
      return 0x8A;  // Š
    case 0x0161:
      return 0x9A;  // š
    case 0x017D:
      return 0x8E;
    case 0x017E:
      return 0x9E;
    case 0x0152:
      return 0x8C;
    case 0x0153:
      return 0x9C;
    case 0x2026:
      return 0x85;
    default:
      return 0;
  }
}

// Four digits are a minimum, not a limit, so values must stay at or below FFFF to remain two-byte
// codes. The callers see to it: the ranges in isWide end below 10000 hex, and utf16Hex splits
// larger code points.
std::string hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", value);
  return buffer;
}

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

std::string fontName(Face face) {
  switch (face) {
    case Face::Sans:
      return "/F1";
    case Face::SansBold:
      return "/F2";
    case Face::Serif:
      return "/F3";
    case Face::SerifBold:
      return "/F4";
    case Face::SerifItalic:
      return "/F5";
  }
  // Reached only by a value outside the enumerators. The names returned here must match the /Font
  // resources that writePaperPdf gives to each page.
  return "/F3";
}

class CjkFont {
 public:
  unsigned cid(char32_t c) {
    const auto found = cids_.find(c);
    if (found != cids_.end()) return found->second;
    // Numbering starts at 1 because CID 0 is the .notdef glyph. The first new character gets 1,
    // the next new one 2, and a repeat of the first returns 1 again.
    const unsigned next = static_cast<unsigned>(order_.size() + 1);
    cids_[c] = next;
    order_.push_back(c);
    return next;
  }

  // Maps each CID back to its character: if U+4E2D was the first one used, its entry reads <0001>
  // <4E2D>. One UTF-16 unit per entry is enough because isWide accepts nothing above FFFF. Without
  // wide characters the map has no bfchar section.
  std::string toUnicode() const {
    std::string map =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
        "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    // bfchar sections hold at most 100 entries each.
    for (std::size_t start = 0; start < order_.size(); start += 100) {
      // The count printed before beginbfchar must equal the entries that follow: 250 characters
      // give sections of 100, 100 and 50.
      const std::size_t end = std::min(order_.size(), start + 100);
      map += std::to_string(end - start) + " beginbfchar\n";
      for (std::size_t i = start; i < end; ++i)
        map +=
            "<" + hex4(static_cast<unsigned>(i + 1)) + "> <" + hex4(static_cast<unsigned>(order_[i])) + ">\n";
      map += "endbfchar\n";
    }
    return map + "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  }

 private:
  // Both members grow together in cid(): the character at index i of order_ has CID i + 1, and
  // cids_ holds the way back.
  std::map<char32_t, unsigned> cids_;
  std::u32string order_;
};

// Text-showing operators for a run of code points in one size, switching fonts between Latin and CJK.
std::string showRun(const std::u32string& text, const std::string& latinFont, double size, CjkFont& cjk) {
  std::string ops;
  std::string latin;
  std::string wide;
  // Each branch of the loop flushes the other buffer before filling its own, so at most one is
  // non-empty and the pieces come out in reading order. Each Tj moves the text position on, so no
  // new Td is needed between them.
  const auto flushLatin = [&] {
    if (latin.empty()) return;
    ops += latinFont + " " + number(size) + " Tf (" + latin + ") Tj\n";
    latin.clear();
  };
  const auto flushWide = [&] {
    if (wide.empty()) return;
    ops += "/F6 " + number(size) + " Tf <" + wide + "> Tj\n";
    wide.clear();
  };
  for (char32_t c : text) {
    if (isWide(c)) {
      flushLatin();
      wide += hex4(cjk.cid(c));
      continue;
    }
    flushWide();
    const unsigned char byte = winAnsi(c);
    if (byte == 0) throw std::invalid_argument("character not available in the paper fixture fonts");
    // Parentheses and backslashes have a meaning inside a PDF literal string, so they get a
    // backslash in front: a(b is written as a\(b.
    if (byte == '(' || byte == ')' || byte == '\\') latin.push_back('\\');
    latin.push_back(static_cast<char>(byte));
  }
  flushLatin();
  flushWide();
  return ops;
}

std::string lineOps(const PaperLine& line, CjkFont& cjk) {
  // PDF measures y upwards from the bottom of the page, so a top of 100 on the 792 point page
  // becomes 692.00.
  std::string ops = "BT " + number(line.x) + " " + number(792 - line.top) + " Td\n";
  const std::u32string text = decodeUtf8(line.text);
  const std::string font = fontName(line.face);
  std::u32string run;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A caret without a brace after it falls through and is shown as ordinary text.
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == '{') {
      const std::size_t close = text.find('}', i);
      if (close == std::u32string::npos)
        throw std::invalid_argument("unclosed marker in a paper fixture line");
      // What came before the marker has to be written at full size before the rise changes.
      ops += showRun(run, font, line.size, cjk);
      run.clear();
      ops += number(line.size * 0.35) + " Ts\n";
      // In García^{1,*} the caret is at index 6 and the closing brace at 11, so 11 - 6 - 2 = 3
      // characters are taken from index 8: 1,*. At size 10 they are set at 6.00 with a rise of
      // 3.50.
      ops += showRun(text.substr(i + 2, close - i - 2), font, line.size * 0.6, cjk);
      // Text rise stays in force until it is set again, even past ET, so without this reset the
      // rest of the page would be raised.
      ops += "0 Ts\n";
      // The loop's own increment then steps past the closing brace.
      i = close;
      continue;
    }
    run.push_back(text[i]);
  }
  ops += showRun(run, font, line.size, cjk);
  return ops + "ET\n";
}

// The leading FEFF marks the string as big-endian UTF-16. Code points from 10000 hex up become a
// surrogate pair: for U+1F600, v is F600, which gives D83D and DE00.
std::string utf16Hex(const std::string& utf8) {
  std::string out = "<FEFF";
  for (char32_t c : decodeUtf8(utf8)) {
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out +=
          hex4(static_cast<unsigned>(0xD800 + (v >> 10))) + hex4(static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      out += hex4(static_cast<unsigned>(c));
    }
  }
  return out + ">";
}

// /Length counts the data alone; the line break before endstream is not part of it. A non-empty
// extra must start with a space to stay apart from the number.
std::string stream(const std::string& data, const std::string& extra = "") {
  return "<< /Length " + std::to_string(data.size()) + extra + " >>\nstream\n" + data + "\nendstream";
}

}  // namespace

std::string writePaperPdf(const PaperPdf& paper) {
  CjkFont cjk;
  std::vector<std::string> contents;
  for (const PaperPage& page : paper.pages) {
    std::string ops;
    for (const PaperLine& line : page.lines) ops += lineOps(line, cjk);
    contents.push_back(ops);
  }
  // Objects: 1 catalog, 2 pages, 3-7 standard fonts, 8 Type0, 9 CIDFont, 10 descriptor, 11 ToUnicode,
  // 12 info, 13 metadata, then page and content pairs.
  std::vector<std::string> objects(13);
  // The index is the object number minus one: objects[2] is written as 3 0 obj, which the pages
  // call /F1.
  objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>";
  objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>";
  objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold /Encoding /WinAnsiEncoding >>";
  objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic /Encoding /WinAnsiEncoding >>";
  // Identity-H reads each two-byte code as the CID itself, which is why showRun can write CIDs
  // directly as four hex digits.
  objects[7] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /FixtureSong /Encoding /Identity-H /DescendantFonts [9 0 R] "
      "/ToUnicode 11 0 R >>";
  objects[8] =
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /FixtureSong /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 10 0 R /DW 1000 /CIDToGIDMap /Identity >>";
  objects[9] =
      "<< /Type /FontDescriptor /FontName /FixtureSong /Flags 4 /FontBBox [0 -200 1000 900] /ItalicAngle 0 "
      "/Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>";
  objects[10] = stream(cjk.toUnicode());
  std::string info = "<<";
  // Keys are written as they stand, so they must already be valid PDF names; only the values are
  // encoded.
  for (const auto& [key, value] : paper.info) info += " /" + key + " " + utf16Hex(value);
  objects[11] = info + " >>";
  // Written even when the packet is empty, so that pages start at object 14 in every document.
  // Only the reference in the catalog is left out then.
  objects[12] = stream(paper.xmp, " /Type /Metadata /Subtype /XML");

  std::string kids;
  for (const std::string& content : contents) {
    // Taken before the push, so the first page is object 14 with its content in 15, the second 16
    // and 17. The page must be pushed directly before its content stream.
    const std::size_t pageNumber = objects.size() + 1;
    kids += std::to_string(pageNumber) + " 0 R ";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
        "/F3 5 0 R /F4 6 0 R /F5 7 0 R /F6 8 0 R >> >> /Contents " +
        std::to_string(pageNumber + 1) + " 0 R >>");
    objects.push_back(stream(content));
  }
  objects[0] = paper.xmp.empty() ? "<< /Type /Catalog /Pages 2 0 R >>"
                                 : "<< /Type /Catalog /Pages 2 0 R /Metadata 13 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // The offset must point at the first digit of the object number, so it is taken before the
    // object is appended.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xrefAt = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry has to be exactly 20 bytes, because readers find entry n by multiplication. The
    // space before the line break is part of that count.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" +
         (paper.info.empty() ? "" : " /Info 12 0 R") + " >>\nstartxref\n" + std::to_string(xrefAt) +
         "\n%%EOF\n";
  return out;
}

std::vector<PaperLine> bodyLines(const std::string& seed, int count, double top, double size, double leading,
                                 double x) {
  static const char* const kWords[] = {"results", "method", "model",    "data",     "we",       "show",
                                       "that",    "the",    "analysis", "of",       "trust",    "in",
                                       "systems", "across", "studies",  "evidence", "suggests", "effects",
                                       "are",     "robust", "and",      "large"};
  std::vector<PaperLine> lines;
  std::size_t state = std::hash<std::string>{}(seed);
  for (int i = 0; i < count; ++i) {
    std::string text;
    // A line ends with the first word that brings it to 70 characters or more; with words of at
    // most 8 letters it can reach 78.
    while (text.size() < 70) {
      // The same seed gives the same text under one standard library, but std::hash may differ
      // between libraries. The word is picked from the high bits because the low bits of such a
      // generator repeat after short periods.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      if (!text.empty()) text += ' ';
      text += kWords[(state >> 33) % (sizeof kWords / sizeof kWords[0])];
    }
    lines.push_back({text, size, x, top + i * leading, Face::Serif});
  }
  return lines;
}

}  // namespace quorvel::testing::pdf
