// Metadata read at import from papers shaped like real ones: each case is imported through the pipeline
// and the stored fields are compared with what the page shows.
#include "app/metadata/paper_metadata.h"

#include <gtest/gtest.h>

#include <optional>

#include "app/library/import_pipeline.h"
#include "tests/db/db_test_support.h"
#include "tests/library/library_fixture.h"
#include "tests/pdf/paper_pdf.h"

namespace quorvel::library::testing {
namespace {

using nlohmann::json;
using quorvel::testing::pdf::bodyLines;
using quorvel::testing::pdf::Face;
using quorvel::testing::pdf::PaperLine;
using quorvel::testing::pdf::PaperPage;
using quorvel::testing::pdf::PaperPdf;

// Copies more onto the end of lines, so the order of pushes in a builder is the order in which the
// PDF writer receives the lines. The two arguments must be different vectors, because inserting a
// vector's own range into itself is undefined behaviour.
void append(std::vector<PaperLine>& lines, const std::vector<PaperLine>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

// A journal article: running head with the journal and DOI, a two-line title with a hyphenated break,
// four authors with raised affiliation markers and a corresponding-author star, affiliations, an e-mail,
// an abstract. Page 2 ends in references that carry DOIs of other papers.
PaperPdf journalArticle() {
  PaperPage first;
  // String literals here are broken in two where a hex escape is followed by a character that is
  // itself a hex digit. An escape takes as many hex digits as it can, so \x93 followed directly by
  // 67 would be read as one oversized escape; closing the literal after \x93 ends it. Keep such
  // breaks when editing the text.
  first.lines = {
      {"Journal of Applied Trust Research 12 (2021) 45\xE2\x80\x93"
       "67",
       8, 72, 40, Face::Serif},
      {"https://doi.org/10.1016/j.jatr.2021.04.005", 8, 72, 52, Face::Serif},
      {"Trust in Automated Decision Systems: A Field Ex-", 17, 72, 110, Face::SerifBold},
      {"periment with Public Caseworkers", 17, 72, 131, Face::SerifBold},
      {"Ana Garc\xC3\xAD"
       "a^{1,*}, Wei Zhang^{2}, Jan van der Berg^{1} and Priya Natarajan^{3}",
       11, 72, 160, Face::Serif},
      {"^{1}Department of Public Policy, University of Leiden, The Netherlands", 8, 72, 178,
       Face::SerifItalic},
      {"^{2}School of Computing, Tsinghua University, Beijing, China", 8, 72, 188, Face::SerifItalic},
      {"^{3}Institute for Data Science, Delhi", 8, 72, 198, Face::SerifItalic},
      {"*Corresponding author: ana.garcia@leiden.example", 8, 72, 208, Face::SerifItalic},
      {"Abstract", 10, 72, 240, Face::SerifBold},
      {"We study how caseworkers come to rely on automated advice in a field experi-", 9, 72, 254},
      {"ment with two hundred participants and find that trust follows accuracy.", 9, 72, 265},
      {"Keywords: trust, automation, public administration", 9, 72, 285},
  };
  // The filler gives the page a body to measure against. A title is found because it stands out
  // from the running text, so a page without enough body lines would not exercise that choice.
  append(first.lines, bodyLines("journal", 30, 320));
  PaperPage second;
  second.lines = bodyLines("journal-2", 20, 72);
  // The cited DOIs come with cited years, 2015 and 2018. Neither may replace the article's own DOI
  // and year 2021, which are printed in the running head of page 1.
  second.lines.push_back({"References", 10, 72, 340, Face::SerifBold});
  second.lines.push_back({"[1] B. Lee. Old work. Science, 2015. doi:10.1126/science.1234567", 8, 72, 356});
  second.lines.push_back(
      {"[2] C. Kim. More. Nature 2018. https://doi.org/10.1038/s41586-018-0001-1", 8, 72, 366});
  // The two empty members leave the document without an info dictionary and an XMP packet, so the
  // fields can come only from the page text, with the file name as the last resort for the title.
  return {{first, second}, {}, {}};
}

// A conference paper made with a word processor: the info dictionary names the .docx file and the
// machine's user; the names are set in columns without commas, affiliations beneath.
PaperPdf wordProcessorPaper() {
  PaperPage page;
  // The three names share top 125 at x 90, 260 and 420, and their affiliations sit at 140 under
  // the same x values. Only the horizontal gaps separate one author from the next, so joining the
  // line into one string would lose the boundaries.
  page.lines = {
      {"Learning Sparse Retrieval Models for Legal Search", 20, 90, 90, Face::SansBold},
      {"Maria Rossi", 12, 90, 125, Face::Sans},
      {"Tom\xC3\xA1\xC5\xA1 Novak", 12, 260, 125, Face::Sans},
      {"Lena Fischer", 12, 420, 125, Face::Sans},
      {"University of Bologna", 9, 90, 140, Face::Sans},
      {"Charles University", 9, 260, 140, Face::Sans},
      {"TU Munich", 9, 420, 140, Face::Sans},
      {"Abstract\xE2\x80\x94"
       "Legal search needs retrieval models that are fast and explainable; we train",
       9, 72, 180, Face::Serif},
      {"sparse models on two million court decisions and halve the latency of dense ones.", 9, 72, 191},
      {"I. INTRODUCTION", 10, 72, 215, Face::Serif},
  };
  append(page.lines, bodyLines("word", 30, 235));
  // The foot is the only source of the year 2019 and of the venue. The year stands inside the
  // venue's name, which is why the expected venue stops at "Proceedings of the": the test does not
  // fix what becomes of the year in the stored name.
  page.lines.push_back(
      {"Proceedings of the 2019 Conference on Legal Informatics, pages 1\xE2\x80\x93"
       "10",
       8, 72, 760});
  PaperPdf paper{{page}, {}, {}};
  // Both entries have to lose against the page: the title is a file name with the program's
  // prefix, and the author is a login rather than a printed name.
  paper.info = {{"Title", "Microsoft Word - draft3.docx"}, {"Author", "mrossi"}};
  return paper;
}

// A paper whose XMP packet states everything, differently from a sloppy first page.
PaperPdf xmpPaper() {
  PaperPage page;
  // This text contradicts the packet on purpose. If a reader preferred the page, the title or the
  // authors would visibly come out wrong instead of agreeing by chance.
  page.lines = {
      {"Preprint \xE2\x80\x94 under review", 18, 72, 90, Face::SansBold},
      {"Somebody Else", 11, 72, 120},
  };
  append(page.lines, bodyLines("xmp", 30, 160));
  PaperPdf paper{{page}, {}, {}};
  // The packet covers several ways of writing a value: the DOI is an attribute of rdf:Description,
  // the title sits in an rdf:Alt, the creators in an rdf:Seq with one item each. The title holds
  // an escaped ampersand that must be stored as a plain one, and only 2023 of the date 2023-04-19
  // is kept.
  paper.xmp = R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/"
  xmlns:prism="http://prismstandard.org/namespaces/basic/2.0/" prism:doi="10.1145/3544548.3581025">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Sensemaking &amp; Search: How Analysts Read</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>Yuki Tanaka</rdf:li><rdf:li>Omar Haddad</rdf:li></rdf:Seq></dc:creator>
<prism:publicationName>Proceedings of the CHI Conference on Human Factors in Computing Systems</prism:publicationName>
<dc:date><rdf:Seq><rdf:li>2023-04-19</rdf:li></rdf:Seq></dc:date>
</rdf:Description></rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>)";
  return paper;
}

// A Chinese journal page. The running head holds the venue, then the year 2022 and the volume, so
// the venue has to end before the year. The names are separated by a three-byte character instead
// of an ASCII comma and carry raised markers. The abstract's label stands on the same line as its
// text, and the expected abstract begins after the label's nine bytes.
PaperPdf chinesePaper() {
  PaperPage page;
  page.lines = {
      {"\xe8\xae\xa1\xe7\xae\x97\xe6\x9c\xba\xe5\xad\xa6\xe6\x8a\xa5 2022\xe5\xb9\xb4 \xe7\xac\xac"
       "45\xe5\x8d\xb7",
       8, 72, 40},
      {"DOI: 10.11897/SP.J.1016.2022.00123", 8, 72, 52},
      {"\xe5\x9f\xba\xe4\xba\x8e\xe6\xb7\xb1\xe5\xba\xa6\xe5\xad\xa6\xe4\xb9\xa0\xe7\x9a\x84\xe6\x96\x87\xe6"
       "\x9c\xac"
       "\xe6\xa3\x80\xe7\xb4\xa2\xe6\x96\xb9\xe6\xb3\x95\xe7\xa0\x94\xe7\xa9\xb6",
       18, 120, 100, Face::SansBold},
      {"\xe5\xbc\xa0\xe4\xbc\x9f^{1}\xef\xbc\x8c\xe6\x9d\x8e\xe5\xa8\x9c^{2}"
       "\xef\xbc\x8c\xe7\x8e\x8b\xe5\xbc\xba^{1}",
       12, 220, 130},
      {"1(\xe5\x8c\x97\xe4\xba\xac\xe5\xa4\xa7\xe5\xad\xa6 "
       "\xe4\xbf\xa1\xe6\x81\xaf\xe7\xa7\x91\xe5\xad\xa6\xe6\x8a"
       "\x80\xe6\x9c\xaf\xe5\xad\xa6\xe9\x99\xa2 \xe5\x8c\x97\xe4\xba\xac 100871)",
       9, 150, 150},
      {"\xe6\x91\x98\xe8\xa6\x81\xef\xbc\x9a\xe6\x9c\xac\xe6\x96\x87\xe7\xa0\x94\xe7\xa9\xb6\xe6\x96\x87\xe6"
       "\x9c\xac"
       "\xe6\xa3\x80\xe7\xb4\xa2\xe4\xb8\xad\xe7\x9a\x84\xe6\xb7\xb1\xe5\xba\xa6\xe5\xad\xa6\xe4\xb9\xa0\xe6"
       "\x96\xb9"
       "\xe6\xb3\x95\xef\xbc\x8c\xe5\xb9\xb6\xe5\x9c\xa8\xe4\xb8\x89\xe4\xb8\xaa\xe6\x95\xb0\xe6\x8d\xae\xe9"
       "\x9b\x86"
       "\xe4\xb8\x8a\xe8\xaf\x84\xe4\xbc\xb0\xe4\xba\x86\xe6\xa3\x80\xe7\xb4\xa2\xe6\x95\x88\xe6\x9e\x9c\xe3"
       "\x80\x82",
       9, 72, 180},
      {"\xe5\x85\xb3\xe9\x94\xae\xe8\xaf\x8d\xef\xbc\x9a\xe6\x96\x87\xe6\x9c\xac\xe6\xa3\x80\xe7\xb4\xa2", 9,
       72, 200},
  };
  append(page.lines, bodyLines("cjk", 30, 240));
  return {{page}, {}, {}};
}

// Body text only: no line stands out, so nothing may be taken for a title.
PaperPdf noTitleBlock() {
  PaperPage page;
  // With no title to take from the page, the stored title falls back to the file name without its
  // extension, and the author list stays empty.
  page.lines = bodyLines("plain", 50, 72);
  return {{page}, {}, {}};
}

// A short paper whose first page already holds its references; the only DOIs on it are cited ones.
PaperPdf referencesOnFirstPage() {
  PaperPage page;
  page.lines = {
      {"A Note on Citation Counting", 16, 72, 90, Face::SerifBold},
      {"Chen Li and Mark Evans", 11, 72, 115},
  };
  append(page.lines, bodyLines("note", 20, 150));
  page.lines.push_back({"References", 10, 72, 420, Face::SerifBold});
  // The citation's year 2012 is as foreign to this paper as its DOI; the expected row has neither.
  page.lines.push_back({"[1] D. Park. Citations. J. Inf. 2012. doi:10.1016/j.joi.2012.01.001", 8, 72, 436});
  return {{page}, {}, {}};
}

// An arXiv preprint: the identifier in the margin stamp, the DOI only in page 2's running foot.
PaperPdf preprintWithRunningFoot() {
  PaperPage first;
  // The two names share a baseline at x 130 and 330, so the gap separates them, as in the word
  // processor paper. The stamp at x 20 lies outside the text block and supplies the arXiv
  // identifier, whose version suffix v2 is kept.
  first.lines = {
      {"Scaling Laws for Sparse Attention", 17, 130, 100, Face::SerifBold},
      {"Ines Moreau", 11, 130, 130},
      {"Kofi Mensah", 11, 330, 130},
      {"arXiv:2301.01234v2 [cs.LG] 14 Feb 2023", 9, 20, 500},
  };
  append(first.lines, bodyLines("preprint", 30, 180));
  PaperPage second;
  second.lines = bodyLines("preprint-2", 40, 80);
  // No references heading comes before this line, so the DOI belongs to the paper itself. It also
  // shows that the search for a DOI must not stop after page 1.
  second.lines.push_back({"doi:10.48550/arXiv.2301.01234", 8, 72, 770});
  return {{first, second}, {}, {}};
}

// A TeX document with accents set as separate glyphs, a subtitle under the title, and a note after a name.
PaperPdf texAccents() {
  PaperPage page;
  // Each accent glyph comes before the letter it belongs to, so an acute followed by e has to be
  // merged into one é. The subtitle is set smaller, 12 against 17, and must not be joined to the
  // title. The word in parentheses after the first name must not become part of the name.
  page.lines = {
      {"Rounded Corners in Practice", 17, 72, 100, Face::Serif},
      {"A Package for Drawing Shapes", 12, 72, 125, Face::Serif},
      {"Jos\xC2\xB4"
       "e M\xC2\xA8"
       "uller (maintainer) and Ren\xC2\xB4"
       "ee Dupont",
       12, 72, 150},
      {"March 3, 2018", 12, 72, 170},
  };
  append(page.lines, bodyLines("tex", 30, 220));
  return {{page}, {}, {}};
}

// The faults real first pages showed, one page each.

// amsart: the title in capitals in the body's size, only bold; names in capitals; the date in a footnote.
PaperPdf capitalsTitle() {
  PaperPage page;
  // The two title lines start at x 130 and 180 because they are centred, so an equal left edge
  // cannot be required for joining them. The stored title keeps its capitals, while the names are
  // turned into ordinary case and split at the capital AND.
  page.lines = {
      {"GRAPH NEURAL NETWORKS FOR MOLECULAR PROPERTY", 10, 130, 150, Face::SerifBold},
      {"PREDICTION UNDER DISTRIBUTION SHIFT", 10, 180, 164, Face::SerifBold},
      {"LUKAS BECKER AND YUKI TANAKA", 8, 250, 196},
      {"Abstract. We report a study of the question with new data and methods.", 8, 160, 223},
  };
  append(page.lines, bodyLines("caps", 30, 300));
  // This footnote is the only place with a year, far below the title block at top 740.
  page.lines.push_back({"Date: March 3, 2017.", 8, 130, 740});
  return {{page}, {}, {}};
}

// A banner and a short running title above the real title.
PaperPdf bannerAboveTitle() {
  PaperPage page;
  // The banner is larger than the title, 18 against 16, so taking the largest line on the page
  // gives the wrong answer. The short line at top 40 is the opposite trap: it is the first text on
  // the page but is set small.
  page.lines = {
      {"Sample title", 8, 72, 40},
      {"RESEARCH ARTICLE", 18, 72, 80, Face::SansBold},
      {"Sparse Attention for Long Documents", 16, 72, 110, Face::SerifBold},
      {"Ines Moreau and Kofi Mensah", 11, 72, 135},
      {"Abstract", 10, 72, 170, Face::SerifBold},
  };
  append(page.lines, bodyLines("banner", 30, 200));
  return {{page}, {}, {}};
}

// TUGboat: a small bold title at the top of the left column, the right column's text beside it.
PaperPdf titleAtTopOfColumn() {
  PaperPage page;
  // The title has size 10, the same as the column text, and differs from it only by its bold face.
  // The year 2019 comes from the running head.
  page.lines = {
      {"TUGboat, Volume 40 (2019), No. 2", 10, 72, 50},
      {"Trust Calibration in Human-AI", 10, 72, 85, Face::SerifBold},
      {"Teams at Work", 10, 72, 97, Face::SerifBold},
      {"Maria Garcia, Aisha Khan", 10, 92, 113},
      {"Abstract", 10, 72, 133, Face::SerifBold},
  };
  append(page.lines, bodyLines("column-left", 40, 150, 10, 12, 72));
  // The right column starts at top 85, level with the first title line. Reading straight across
  // the page would glue its text to the title.
  const auto right = bodyLines("column-right", 55, 85, 10, 12, 320);
  append(page.lines, right);
  for (PaperLine& line : page.lines) {
    // Cuts the lines to 44 bytes so that the left column ends before the right one begins at x
    // 320. The test on top and face leaves the head lines alone: the running head also stands at x
    // 72 but at top 50. Resizing a shorter string would pad it with null bytes, so the filler
    // lines must have at least 44 bytes.
    if (line.x == 72 && line.face == Face::Serif && line.top >= 150) line.text.resize(44);
    if (line.x == 320) line.text.resize(44);
  }
  return {{page}, {}, {}};
}

// AIP: footnote marks glued to the title and the names.
PaperPdf footnoteMarks() {
  PaperPage page;
  // The marks must disappear from the title and the names. A mark such as 1,b) holds a comma of
  // its own, so the marks have to be recognised before the line is split into names, or the letter
  // would turn up as an author. The affiliation line begins with a mark too but names nobody.
  page.lines = {
      {"Measuring Carbon Leakage with Firm Data^{a)}", 14, 72, 90, Face::SansBold},
      {"Carlos Mendes^{1,b)} and Olga Petrova^{2,c)}", 10, 90, 110, Face::Sans},
      {"^{1)}University 0, City", 9, 90, 124},
      {"(Dated: 3 March 2014)", 9, 90, 140},
  };
  append(page.lines, bodyLines("marks", 30, 180));
  return {{page}, {}, {}};
}

// ACM sigconf: names in a grid, two rows of three over their affiliations.
PaperPdf authorGrid() {
  PaperPage page;
  page.lines = {{"The Name of the Title Is Hope", 18, 180, 80, Face::SansBold}};
  const char* const names[] = {"Ben Trovato",  "Lars Thorvald", "Valerie Beranger",
                               "Aparna Patel", "Huifen Chan",   "Charles Palmer"};
  // Index i runs along the rows: i % 3 picks the column at x 90, 260 or 430, and the first three
  // names are at top 115, the others at 175. For i = 4 this gives x 260 and top 175. The
  // affiliations end at top + 25, which is 140 for the upper row, so the second row of names
  // starts after them and must still be read.
  for (int i = 0; i < 6; ++i) {
    const double x = 90 + 170.0 * (i % 3);
    const double top = i < 3 ? 115 : 175;
    page.lines.push_back({names[i], 11, x, top, Face::Sans});
    page.lines.push_back({"Some University", 9, x, top + 13, Face::Sans});
    page.lines.push_back({"City, Country", 9, x, top + 25, Face::Sans});
  }
  page.lines.push_back({"ABSTRACT", 10, 72, 240, Face::SansBold});
  append(page.lines, bodyLines("grid", 30, 260));
  return {{page}, {}, {}};
}

// elsarticle doubleblind: the info dictionary still names the authors; the page names nobody.
PaperPdf doubleBlind() {
  PaperPage page;
  page.lines = {
      {"This is a Specimen Title", 17, 150, 100, Face::Serif},
      {"Abstract", 10, 72, 150, Face::SerifBold},
      {"In this work we demonstrate the formation of a new type of polariton on the interface.", 9, 72, 165},
  };
  append(page.lines, bodyLines("blind", 30, 200));
  PaperPdf paper{{page}, {}, {}};
  // The title agrees with the page, but the authors appear nowhere on it. The expected author list
  // is empty: names from the info dictionary are not filled in for a page that prints none.
  paper.info = {{"Title", "This is a Specimen Title"}, {"Author", "Jos Migchielsen, CV Radhakrishnan"}};
  return paper;
}

// The year printed under the title, and a DOI whose digits hold another year.
PaperPdf dateLineAndDoiDigits() {
  PaperPage page;
  // Two years compete here: 2016 inside the DOI in the running head and 2008 in the date line. The
  // DOI must be stored whole while its digits are not read as the paper's date.
  page.lines = {
      {"Nature Notes 12 https://doi.org/10.3123/nature.2016.2965", 8, 72, 40},
      {"Adaptive Sampling for Ray Tracing", 17, 72, 100, Face::SerifBold},
      {"Priya Raman", 11, 72, 125},
      {"Published 2008.", 9, 72, 140},
  };
  append(page.lines, bodyLines("dated", 30, 180));
  return {{page}, {}, {}};
}

// The only year is the copyright line of an IEEE foot.
PaperPdf copyrightLine() {
  PaperPage page;
  page.lines = {
      {"Robust Estimation of Network Delay", 20, 72, 90, Face::SerifBold},
      {"Tom Evans", 11, 72, 120},
  };
  append(page.lines, bodyLines("copyright", 30, 170));
  page.lines.push_back({"0018-9286/06$20.00 \xC2\xA9 2006 IEEE", 8, 72, 760});
  return {{page}, {}, {}};
}

// IEEE: the DOI in the publication-id foot, membership grades after the names, references on page 1.
PaperPdf ieeeFooterDoi() {
  PaperPage page;
  page.lines = {
      {"Inference in Sparse Graph Models", 22, 72, 90, Face::SerifBold},
      {"Ana Ruiz, Member, IEEE, and Wei Zhang, Senior Member, IEEE", 11, 72, 120},
      {"Abstract\xE2\x80\x94We study inference in sparse graphs with many nodes and few edges.", 9, 72, 150},
  };
  append(page.lines, bodyLines("ieee", 20, 180));
  page.lines.push_back({"REFERENCES", 8, 140, 440});
  page.lines.push_back(
      {"[1] A. Author, Some paper, J. Things 3 (2019) 1\xE2\x80\x93"
       "10.",
       8, 72, 456});
  // The cited DOI stands on a line of its own, indented under entry [1], with nothing on that line
  // to say it is a citation. Only its place after the heading and the entry shows that.
  page.lines.push_back({"doi:10.1016/j.respol.2019.01.001", 8, 86, 466});
  // The label ends this line and the number follows on the next, so the two have to be read
  // together. Both stand below the references, so discarding everything after the heading would
  // also lose the paper's own DOI. The expected year is 2016, not the 2019 of the cited work.
  page.lines.push_back({"Manuscript received March 3, 2016. Digital Object Identifier", 8, 72, 735});
  page.lines.push_back({"10.1109/TSP.2016.2600001", 8, 72, 745});
  return {{page}, {}, {}};
}

// A short paper whose only DOIs are cited ones: one in a numbered entry without a heading, one after a
// citation in a footnote.
PaperPdf citedDoisOnly() {
  PaperPage page;
  page.lines = {
      {"A Note on Citation Counting", 16, 72, 90, Face::SerifBold},
      {"Chen Li and Mark Evans", 11, 72, 115},
  };
  append(page.lines, bodyLines("cited", 25, 150));
  // There is no heading to mark where the references begin. The entry number here, and the author
  // and journal before the DOI in the footnote below, are the signs that these DOIs belong to
  // other works. The years 2015 and 2012 are likewise not the paper's, and the expected year is
  // null.
  page.lines.push_back(
      {"[1] B. Lee. Old work. Science 12 (2015) 3\xE2\x80\x93"
       "9. doi:10.1126/science.1234567",
       8, 72, 520});
  page.lines.push_back(
      {"See D. Park et al., J. Inf. 4 (2012) 1\xE2\x80\x93"
       "20, doi:10.1016/j.joi.2012.01.001",
       8, 72, 540});
  return {{page}, {}, {}};
}

// TeX accents set as spacing glyphs in the title.
PaperPdf spacingAccentsInTitle() {
  PaperPage page;
  // The acute stands before its vowel, as in the names of the TeX case, but here it is inside
  // title words. Dropping the glyph or leaving a gap in its place would break the word; it has to
  // join the next letter as á.
  page.lines = {
      {"An\xC2\xB4"
       "alisis Din\xC2\xB4"
       "amico de Redes",
       17, 72, 100, Face::SerifBold},
      {"Ren\xC2\xB4"
       "ee Dupont",
       11, 72, 125},
  };
  append(page.lines, bodyLines("accents", 30, 170));
  return {{page}, {}, {}};
}

// The LaTeX logo in the title: its "A" is raised and smaller, like a footnote mark, but inside the word.
PaperPdf logoInTitle() {
  PaperPage page;
  page.lines = {
      {"A Bare-Bones L^{A}TEX Template for Papers", 17, 110, 100, Face::SerifBold},
      {"Ana Ruiz and Wei Zhang", 12, 200, 130},
  };
  append(page.lines, bodyLines("logo", 30, 180));
  return {{page}, {}, {}};
}

// TUGboat again: the bold title of the left column shares its baseline with a bold numbered heading of the
// right column, in the same type.
PaperPdf titleBesideHeading() {
  PaperPage page;
  // Size, face and top are equal for the title at x 72 and the heading at x 320, so only the
  // horizontal gap shows that they are two texts. Joined, they would read as one title ending in
  // "4 Class options".
  page.lines = {
      {"TUGboat, Volume 40 (2019), No. 2", 10, 72, 50},
      {"The Macros of a Small Journal", 10, 72, 85, Face::SerifBold},
      {"4 Class options", 10, 320, 85, Face::SerifBold},
      {"Robin Fairbairns", 10, 92, 101},
      {"1 Introduction", 10, 72, 125, Face::SerifBold},
  };
  // The loop changes the lines of the temporary vector and copies them into the page. The range of
  // a for loop keeps that temporary alive until the loop ends. The cut to 44 bytes keeps the
  // column clear of the one at x 320.
  for (PaperLine& line : bodyLines("heading-left", 40, 140, 10, 12, 72)) {
    line.text.resize(44);
    page.lines.push_back(line);
  }
  for (PaperLine& line : bodyLines("heading-right", 50, 101, 10, 12, 320)) {
    line.text.resize(44);
    page.lines.push_back(line);
  }
  return {{page}, {}, {}};
}

// ASME: a paper number set larger than the title, the title in capitals in the body's size, and an info
// title made of the keyword list.
PaperPdf paperNumberAboveTitle() {
  PaperPage page;
  // The paper number has size 14.5 and the title 10, so neither size nor the first bold line
  // identifies the title.
  page.lines = {
      {"Proceedings of the ASME 2023 Congress", 9, 380, 40, Face::SansBold},
      {"IMECE2023-0042", 14.5, 440, 80, Face::SansBold},
      {"COOLING TOWERS IN DRY CLIMATES: A FIELD STUDY", 10, 150, 130, Face::SansBold},
      {"Ana Ruiz, Wei Zhang", 9, 240, 160, Face::Sans},
      {"University of Arizona, Tucson, AZ", 9, 220, 175},
      {"ABSTRACT", 9, 36, 220, Face::SansBold},
  };
  append(page.lines, bodyLines("asme", 12, 235, 10, 12, 36));
  page.lines.push_back({"Keywords: cooling tower, field study, dry climate", 9, 36, 400, Face::SansBold});
  PaperPdf paper{{page}, {}, {}};
  // This info title looks like a real one and has none of the marks of a file name, unlike the one
  // in wordProcessorPaper. The page's title is still the expected one.
  paper.info = {{"Title", "Cooling Tower Field Study"}};
  return paper;
}

// A two-line title whose first line reads like a banner.
PaperPdf titleStartingWithPreprint() {
  PaperPage page;
  // The first line must not be dropped as a banner for its opening word. Both lines share size and
  // face and stand 27 apart, and the expected title joins them into one.
  page.lines = {
      {"Preprint Servers in Physics:", 22, 72, 90, Face::SansBold},
      {"Who Posts and Why", 22, 72, 117, Face::SansBold},
      {"Lena Fischer", 12, 72, 150},
  };
  append(page.lines, bodyLines("preprint", 30, 200));
  return {{page}, {}, {}};
}

// REVTeX: the date line closes a long list of names, affiliations and collaborations.
PaperPdf dateAfterLongAffiliations() {
  PaperPage page;
  page.lines = {
      {"Manuscript Title: with Forced Linebreak", 12, 200, 60, Face::SerifBold},
  };
  double top = 80;
  // Each pass writes a block of five lines and moves down by 62, so the names stand at 80, 142 and
  // 204. The last collaboration line is at 204 + 46 = 250. The affiliation and collaboration lines
  // between the names must not be taken for authors.
  for (const char* name : {"Ann Author", "Charlie Author", "Delta Author"}) {
    page.lines.push_back({name, 10, 260, top});
    page.lines.push_back({"Authors\xE2\x80\x99 institution and/or address", 9, 230, top + 12});
    page.lines.push_back({"This line break forced with a second line", 9, 230, top + 23});
    page.lines.push_back({"Third institution, the second for this author", 9, 220, top + 34});
    page.lines.push_back({"(MUSO Collaboration)", 10, 250, top + 46});
    top += 62;
  }
  // After the loop top is 266, so the date stands at 262, directly under the last collaboration
  // line, and the body begins at 306. The search for a date must reach this far down rather than
  // stop a few lines after the title.
  page.lines.push_back({"(Dated: December 27, 2018)", 9, 250, top - 4});
  append(page.lines, bodyLines("dated-late", 30, top + 40, 9, 11, 110));
  return {{page}, {}, {}};
}

// LNCS: the page foot cites the published version, its pages and then its year.
PaperPdf pagesThenYearFoot() {
  PaperPage page;
  page.lines = {
      {"A Simple Example of an Archive Package", 22, 72, 90, Face::SerifBold},
      {"Achim Brucker", 11, 72, 120},
  };
  append(page.lines, bodyLines("archive", 30, 170));
  // The year follows a page range, so the digits 42 and 45 come first and must not be taken for a
  // date or end the search. The expected year is 2016.
  page.lines.push_back(
      {"LNCS 42. Some Publisher, pp. 42\xE2\x80\x93"
       "45, 2016. This is the author\xE2\x80\x99s version of the work.",
       7, 72, 751});
  page.lines.push_back({"The final publication is available at the publisher.", 7, 72, 760});
  return {{page}, {}, {}};
}

// A paragraph that names an earlier year and then the word "published"; the copyright line dates the paper.
PaperPdf yearBeforePublished() {
  PaperPage page;
  page.lines = {
      {"The Name of the Title Is Hope", 16, 72, 90, Face::SansBold},
      {"Ben Trovato", 11, 72, 115},
      {"The consolidated template, introduced in 2017, is the one", 9, 72, 160},
      {"published by the society for all of its journals.", 9, 72, 171},
  };
  append(page.lines, bodyLines("published", 25, 200));
  page.lines.push_back({"\xC2\xA9 2018 Association for Computing Machinery.", 7, 72, 740});
  return {{page}, {}, {}};
}

// ASME: the meeting's date above the title; the body says when its author first published.
PaperPdf publishedInTheText() {
  PaperPage page;
  page.lines = {
      {"January 20, 2021, Cambridge, MA", 9, 432, 80, Face::SansBold},
      {"PLACE TITLE HERE: PLACE SUBTITLE AFTER COLON", 10, 150, 150, Face::SansBold},
      {"Henry Tudor", 9, 270, 180},
  };
  append(page.lines, bodyLines("published-text", 12, 230));
  // The sentence runs on over the line break to "since 1983", which looks like a publication date
  // when read by keyword alone. The three lines are spaced 12 apart and the filler resumes at 410,
  // so they sit in the running text and have no layout of their own. The expected year is the 2021
  // above the title.
  page.lines.push_back(
      {"This class is not a publication of the society, but the author has published in", 10, 72, 374});
  page.lines.push_back(
      {"its conferences since 1983. The class loads a number of other packages, all of", 10, 72, 386});
  page.lines.push_back(
      {"which are contained in up-to-date versions of the usual distributions.", 10, 72, 398});
  append(page.lines, bodyLines("published-text-2", 20, 410));
  return {{page}, {}, {}};
}

// IEEE: the publication-id foot at the bottom of the left column, level with the last line of the right
// column, which runs lower.
PaperPdf pubidBesideColumn() {
  PaperPage page;
  page.lines = {
      {"Graph Models of Delay", 22, 72, 80, Face::SerifBold},
      {"Olga Petrova, Member, IEEE", 11, 72, 110},
  };
  // The left column has 40 lines and ends well above the foot, while the right one has 51.
  for (PaperLine& line : bodyLines("pubid-left", 40, 150, 10, 12, 49)) {
    line.text.resize(44);
    page.lines.push_back(line);
  }
  for (PaperLine& line : bodyLines("pubid-right", 51, 150, 10, 12, 312)) {
    line.text.resize(44);
    page.lines.push_back(line);
  }
  page.lines.push_back({"0018-9286/20$31.00 \xC2\xA9 2020 IEEE. DOI: 10.1108/demo.2017.3100008", 8, 49, 750});
  PaperPage second;
  second.lines = bodyLines("pubid-2", 20, 72);
  second.lines.push_back({"REFERENCES", 8, 147, 420});
  second.lines.push_back(
      {"[1] A. Author, Some paper, J. Things 3 (2019) 1\xE2\x80\x93"
       "10.",
       8, 49, 436});
  // This cited DOI on page 2 is the wrong answer a reader would reach after missing the foot of
  // page 1.
  second.lines.push_back({"doi:10.1016/j.respol.2019.01.001", 8, 63, 446});
  return {{page, second}, {}, {}};
}

// Head lines below the top band but above the title: a journal's volume line, and a dated paper number.
PaperPdf volumeLineAboveTitle() {
  PaperPage page;
  // The volume line stands at top 131, lower than the running heads of the other pages, yet it is
  // no title. It dates the paper: 2020 is expected.
  page.lines = {
      {"Electron. Notes Probab. 12 (2020), article no. 3, 1\xE2\x80\x93"
       "5.",
       8, 99, 131},
      {"Introduction to a Journal Class", 17, 99, 180, Face::SerifBold},
      {"Krzysztof Burdzy", 11, 99, 205},
  };
  append(page.lines, bodyLines("volume", 25, 240, 10, 12, 99));
  // A rival to the volume line: 2013 and 2014 are the dates of handing in and accepting the paper,
  // not of its publication.
  page.lines.push_back(
      {"Submitted on January 2, 2013, final version accepted on December 13, 2014.", 7, 124, 600});
  return {{page}, {}, {}};
}

// The paper number is bold like the title and comes first, but it is smaller, 10 against 17. It
// must be passed over as a title and still be read for its date, as it is the only line that gives
// the year 2021.
PaperPdf datedPaperNumberAboveTitle() {
  PaperPage page;
  page.lines = {
      {"Paper 999-2021, draft of April 2, 2021", 10, 210, 125, Face::SerifBold},
      {"Musings on The Analytical Engine", 17, 150, 170, Face::SerifBold},
      {"Ada Lovelace, Charles Babbage", 11, 180, 195},
  };
  append(page.lines, bodyLines("paper-number", 30, 240));
  return {{page}, {}, {}};
}

// Runs generated papers through the real import and reads the stored row back. The papers of one
// test share a library, so a case in a table must not reuse the DOI of an earlier case: the later
// paper would be stored without it.
class PaperMetadataTest : public LibraryTest {
 protected:
  // Writes the paper to the fixture's folder, imports that one file and returns its row. Use a new
  // name for each paper in a test, since the name decides the path and, for a page without a
  // title, the stored title too.
  json importPaper(const std::string& name, const PaperPdf& paper) {
    const auto path = folder() / name;
    quorvel::testing::pdf::writeFile(path, quorvel::testing::pdf::writePaperPdf(paper));
    lastSummary = importPdfFiles(db(), {path.string()});
    // The row is found by the file's path, so the string given to the query has to be the same one
    // that was given to the import.
    const json rows = db().select(
        "SELECT papers.id, title, authors_json, year, venue, doi, abstract, citation_metadata_json, "
        "metadata_source_json FROM papers JOIN paper_files ON paper_files.paper_id = papers.id "
        "WHERE paper_files.path = $1",
        {path.string()});
    // A paper that was not stored comes back as JSON null. Callers test is_object() first so that
    // a failed import is reported as such and not as an exception from at().
    if (rows.empty()) return nullptr;
    return rows.at(0);
  }

  // Holds the result of the latest importPaper call only; each import overwrites it, so check it
  // before importing the next paper.
  ImportSummary lastSummary;
};

// The column holds the list as JSON text inside the row's own JSON, hence the second parse. The
// order is kept, so comparisons also check the order of the authors.
std::vector<std::string> authorsOf(const json& row) {
  return json::parse(row.at("authors_json").get<std::string>()).get<std::vector<std::string>>();
}

struct Expected {
  // Serves as the trace label and, with .pdf added, as the file name. The case without a title
  // block relies on this, as its expected title is this very text.
  const char* name;
  PaperPdf (*make)();
  std::string title;
  std::vector<std::string> authors;
  // Without a value the stored year must be null, so a wrongly guessed year fails the case.
  std::optional<int> year;
  std::string doi;  // empty: no DOI may be stored
  // Compared as a prefix in the first table, where an empty string demands a null venue. The
  // second table's loop does not look at it, so its empty strings claim nothing.
  std::string venue;
  // The first words are enough to show that the label was removed. An empty string skips the check
  // and does not mean that no abstract was stored.
  std::string abstractStart;
};

TEST_F(PaperMetadataTest, FieldsOfRealShapedFirstPages) {
  const Expected cases[] = {
      {"journal article",
       journalArticle,
       "Trust in Automated Decision Systems: A Field Experiment with Public Caseworkers",
       {"Ana Garc\xC3\xAD"
        "a",
        "Wei Zhang", "Jan van der Berg", "Priya Natarajan"},
       2021,
       "10.1016/j.jatr.2021.04.005",
       "Journal of Applied Trust Research",
       "We study how caseworkers come to rely"},
      {"word processor title rejected",
       wordProcessorPaper,
       "Learning Sparse Retrieval Models for Legal Search",
       {"Maria Rossi", "Tom\xC3\xA1\xC5\xA1 Novak", "Lena Fischer"},
       2019,
       "",
       "Proceedings of the",
       "Legal search needs retrieval models"},
      {"XMP packet",
       xmpPaper,
       "Sensemaking & Search: How Analysts Read",
       {"Yuki Tanaka", "Omar Haddad"},
       2023,
       "10.1145/3544548.3581025",
       "Proceedings of the CHI Conference on Human Factors in Computing Systems",
       ""},
      {"Chinese paper",
       chinesePaper,
       "\xe5\x9f\xba\xe4\xba\x8e\xe6\xb7\xb1\xe5\xba\xa6\xe5\xad\xa6\xe4\xb9\xa0\xe7\x9a\x84\xe6\x96\x87\xe6"
       "\x9c\xac"
       "\xe6\xa3\x80\xe7\xb4\xa2\xe6\x96\xb9\xe6\xb3\x95\xe7\xa0\x94\xe7\xa9\xb6",
       {"\xe5\xbc\xa0\xe4\xbc\x9f", "\xe6\x9d\x8e\xe5\xa8\x9c", "\xe7\x8e\x8b\xe5\xbc\xba"},
       2022,
       "10.11897/SP.J.1016.2022.00123",
       "\xe8\xae\xa1\xe7\xae\x97\xe6\x9c\xba\xe5\xad\xa6\xe6\x8a\xa5",
       "\xe6\x9c\xac\xe6\x96\x87\xe7\xa0\x94\xe7\xa9\xb6"},
      {"no title block", noTitleBlock, "no title block", {}, std::nullopt, "", "", ""},
      {"references on the first page",
       referencesOnFirstPage,
       "A Note on Citation Counting",
       {"Chen Li", "Mark Evans"},
       std::nullopt,
       "",
       "",
       ""},
      {"TeX accents and a subtitle",
       texAccents,
       "Rounded Corners in Practice",
       {"Jos\xC3\xA9 M\xC3\xBCller",
        "Ren\xC3\xA9"
        "e Dupont"},
       2018,
       "",
       "",
       ""},
      {"preprint with a running foot",
       preprintWithRunningFoot,
       "Scaling Laws for Sparse Attention",
       {"Ines Moreau", "Kofi Mensah"},
       2023,
       "10.48550/arXiv.2301.01234",
       "",
       ""},
  };
  for (const Expected& expected : cases) {
    SCOPED_TRACE(expected.name);
    const json row = importPaper(std::string(expected.name) + ".pdf", expected.make());
    // ASSERT leaves the whole test function, so a paper that was not imported also ends the cases
    // after it. The EXPECT checks below let the remaining fields and cases run.
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.at("title"), expected.title);
    EXPECT_EQ(authorsOf(row), expected.authors);
    if (expected.year) {
      EXPECT_EQ(row.at("year"), *expected.year);
    } else {
      EXPECT_TRUE(row.at("year").is_null()) << row.at("year");
    }
    if (expected.doi.empty()) {
      EXPECT_TRUE(row.at("doi").is_null()) << row.at("doi");
    } else {
      EXPECT_EQ(row.at("doi"), expected.doi);
    }
    if (expected.venue.empty()) {
      EXPECT_TRUE(row.at("venue").is_null()) << row.at("venue");
    } else {
      // Searching backwards from position 0 can match only at the start, so a result of 0 means
      // the venue begins with the expected text. Text after it, such as a year or volume, is
      // accepted.
      EXPECT_EQ(row.at("venue").get<std::string>().rfind(expected.venue, 0), 0u) << row.at("venue");
    }
    if (!expected.abstractStart.empty()) {
      ASSERT_TRUE(row.at("abstract").is_string());
      EXPECT_EQ(row.at("abstract").get<std::string>().rfind(expected.abstractStart, 0), 0u)
          << row.at("abstract");
    }
  }
}

// Runs the pages built to mislead a simple rule: the largest line, the first line, the nearest
// year or the last DOI. When a rule is tuned for one of them, the other cases show what it costs.
TEST_F(PaperMetadataTest, FieldsOfFirstPagesThatFooledTheReading) {
  const Expected cases[] = {
      {"title in capitals, names in capitals, date in a footnote",
       capitalsTitle,
       "GRAPH NEURAL NETWORKS FOR MOLECULAR PROPERTY PREDICTION UNDER DISTRIBUTION SHIFT",
       {"Lukas Becker", "Yuki Tanaka"},
       2017,
       "",
       "",
       "We report a study"},
      {"banner and running title above the title",
       bannerAboveTitle,
       "Sparse Attention for Long Documents",
       {"Ines Moreau", "Kofi Mensah"},
       std::nullopt,
       "",
       "",
       ""},
      {"title at the top of a column",
       titleAtTopOfColumn,
       "Trust Calibration in Human-AI Teams at Work",
       {"Maria Garcia", "Aisha Khan"},
       2019,
       "",
       "",
       ""},
      {"footnote marks on the title and names",
       footnoteMarks,
       "Measuring Carbon Leakage with Firm Data",
       {"Carlos Mendes", "Olga Petrova"},
       2014,
       "",
       "",
       ""},
      {"author grid",
       authorGrid,
       "The Name of the Title Is Hope",
       {"Ben Trovato", "Lars Thorvald", "Valerie Beranger", "Aparna Patel", "Huifen Chan", "Charles Palmer"},
       std::nullopt,
       "",
       "",
       ""},
      {"double-blind copy",
       doubleBlind,
       "This is a Specimen Title",
       {},
       std::nullopt,
       "",
       "",
       "In this work we demonstrate"},
      {"date line against the digits of a DOI",
       dateLineAndDoiDigits,
       "Adaptive Sampling for Ray Tracing",
       {"Priya Raman"},
       2008,
       "10.3123/nature.2016.2965",
       "",
       ""},
      {"copyright line",
       copyrightLine,
       "Robust Estimation of Network Delay",
       {"Tom Evans"},
       2006,
       "",
       "",
       ""},
      {"IEEE foot with the DOI under the references",
       ieeeFooterDoi,
       "Inference in Sparse Graph Models",
       {"Ana Ruiz", "Wei Zhang"},
       2016,
       "10.1109/TSP.2016.2600001",
       "",
       "We study inference in sparse graphs"},
      {"cited DOIs only",
       citedDoisOnly,
       "A Note on Citation Counting",
       {"Chen Li", "Mark Evans"},
       std::nullopt,
       "",
       "",
       ""},
      {"spacing accents in the title",
       spacingAccentsInTitle,
       "An\xC3\xA1lisis Din\xC3\xA1mico de Redes",
       {"Ren\xC3\xA9"
        "e Dupont"},
       std::nullopt,
       "",
       "",
       ""},
      {"TeX logo in the title",
       logoInTitle,
       "A Bare-Bones LATEX Template for Papers",
       {"Ana Ruiz", "Wei Zhang"},
       std::nullopt,
       "",
       "",
       ""},
      {"title level with a heading of the other column",
       titleBesideHeading,
       "The Macros of a Small Journal",
       {"Robin Fairbairns"},
       2019,
       "",
       "",
       ""},
      {"paper number above the title, info title from the keywords",
       paperNumberAboveTitle,
       "COOLING TOWERS IN DRY CLIMATES: A FIELD STUDY",
       {"Ana Ruiz", "Wei Zhang"},
       2023,
       "",
       "",
       ""},
      {"title starting like a banner",
       titleStartingWithPreprint,
       "Preprint Servers in Physics: Who Posts and Why",
       {"Lena Fischer"},
       std::nullopt,
       "",
       "",
       ""},
      {"date line after long affiliations",
       dateAfterLongAffiliations,
       "Manuscript Title: with Forced Linebreak",
       {"Ann Author", "Charlie Author", "Delta Author"},
       2018,
       "",
       "",
       ""},
      {"pages, then the year, in the foot",
       pagesThenYearFoot,
       "A Simple Example of an Archive Package",
       {"Achim Brucker"},
       2016,
       "",
       "",
       ""},
      {"a year before the word published",
       yearBeforePublished,
       "The Name of the Title Is Hope",
       {"Ben Trovato"},
       2018,
       "",
       "",
       ""},
      {"published, in the text itself",
       publishedInTheText,
       "PLACE TITLE HERE: PLACE SUBTITLE AFTER COLON",
       {"Henry Tudor"},
       2021,
       "",
       "",
       ""},
      {"IEEE foot level with the other column",
       pubidBesideColumn,
       "Graph Models of Delay",
       {"Olga Petrova"},
       2020,
       "10.1108/demo.2017.3100008",
       "",
       ""},
      {"volume line above the title",
       volumeLineAboveTitle,
       "Introduction to a Journal Class",
       {"Krzysztof Burdzy"},
       2020,
       "",
       "",
       ""},
      {"dated paper number above the title",
       datedPaperNumberAboveTitle,
       "Musings on The Analytical Engine",
       {"Ada Lovelace", "Charles Babbage"},
       2021,
       "",
       "",
       ""},
  };
  // The same checks as in the first table, except that the venue is not compared. Some of these
  // pages do print a journal or proceedings name, so an empty venue in the table must not be read
  // as a promise of null.
  for (const Expected& expected : cases) {
    SCOPED_TRACE(expected.name);
    const json row = importPaper(std::string(expected.name) + ".pdf", expected.make());
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.at("title"), expected.title);
    EXPECT_EQ(authorsOf(row), expected.authors);
    if (expected.year) {
      EXPECT_EQ(row.at("year"), *expected.year);
    } else {
      EXPECT_TRUE(row.at("year").is_null()) << row.at("year");
    }
    if (expected.doi.empty()) {
      EXPECT_TRUE(row.at("doi").is_null()) << row.at("doi");
    } else {
      EXPECT_EQ(row.at("doi"), expected.doi);
    }
    if (!expected.abstractStart.empty()) {
      ASSERT_TRUE(row.at("abstract").is_string());
      EXPECT_EQ(row.at("abstract").get<std::string>().rfind(expected.abstractStart, 0), 0u)
          << row.at("abstract");
    }
  }
}

TEST_F(PaperMetadataTest, RecordsTheSourceOfEachFieldAndTheArxivId) {
  const json xmp = importPaper("xmp.pdf", xmpPaper());
  // The whole object is compared, so an additional key would fail the test as well as a wrong
  // source. The abstract has no entry because the packet carries none.
  EXPECT_EQ(json::parse(xmp.at("metadata_source_json").get<std::string>()),
            json::parse(R"({"title":"xmp","authors":"xmp","year":"xmp","venue":"xmp","doi":"xmp"})"));
  const json preprint = importPaper("preprint.pdf", preprintWithRunningFoot());
  // The version suffix belongs to the stored identifier, although the DOI of the same preprint is
  // written without it.
  EXPECT_EQ(json::parse(preprint.at("citation_metadata_json").get<std::string>()).at("arxivId"),
            "2301.01234v2");
  const json plain = importPaper("plain.pdf", noTitleBlock());
  EXPECT_EQ(json::parse(plain.at("metadata_source_json").get<std::string>()).at("title"), "filename");
}

TEST_F(PaperMetadataTest, SecondCopyOfAnArticleKeepsThePaperWithoutTheDoi) {
  const json first = importPaper("article.pdf", journalArticle());
  ASSERT_EQ(first.at("doi"), "10.1016/j.jatr.2021.04.005");
  // The same article saved again from the publisher: other bytes, same DOI.
  PaperPdf again = journalArticle();
  // One more line changes the bytes of the file without changing any field that is read, so the
  // two files differ but claim the same DOI.
  again.pages[0].lines.push_back({"Downloaded on 3 May 2024", 7, 72, 780});
  const json second = importPaper("article (1).pdf", again);
  ASSERT_TRUE(second.is_object());
  // The summary belongs to the second import alone. The copy counts as imported, keeps its title
  // and goes without the DOI, which stays with the first paper; the clash is reported in
  // doiDuplicates instead of failing the import.
  EXPECT_EQ(lastSummary.imported, 1);
  EXPECT_TRUE(second.at("doi").is_null());
  ASSERT_EQ(lastSummary.doiDuplicates.size(), 1u);
  EXPECT_NE(toJson(lastSummary).at("doiDuplicates").at(0).at("message").get<std::string>().find("DOI"),
            std::string::npos);
  EXPECT_EQ(second.at("title"), first.at("title"));
}

TEST_F(PaperMetadataTest, EditedFieldsAreValidatedAndSurviveAnotherReading) {
  const json row = importPaper("article.pdf", journalArticle());
  const std::string id = row.at("id");
  // The input is cleaned before it is stored: the title loses its outer spaces, the year given as
  // text becomes the number 2020, and the blank author is dropped.
  updatePaperMetadata(
      db(), id,
      {{"title", "  My Own Title  "}, {"year", "2020"}, {"authors", {"A. Person", " ", "B. Other"}}});
  // Reading the file again must leave the edited fields alone. The edit is remembered through the
  // field's source, "edited", and this is what a new reading has to respect.
  extractPaperMetadata(db(), id);
  const json after = loadPaperMetadata(db(), id);
  EXPECT_EQ(after.at("title"), "My Own Title");
  EXPECT_EQ(after.at("year"), 2020);
  EXPECT_EQ(after.at("authors"), json({"A. Person", "B. Other"}));
  // Fields not edited are read again.
  EXPECT_EQ(after.at("doi"), "10.1016/j.jatr.2021.04.005");
  EXPECT_EQ(after.at("sources").at("title"), "edited");

  struct Refusal {
    json fields;
    const char* message;
  };
  // The inner braces form a JSON object with a single key, so each refusal has one cause. The
  // years 999 and "2101" lie just outside the allowed range, as a number and as text. The DOIs
  // fail on the prefix 10., on a space, and on letters where the digits after 10. belong.
  const Refusal refusals[] = {
      {{{"title", "   "}}, "The title cannot be empty."},
      {{{"year", 999}}, "The year must be between 1000 and 2100."},
      {{{"year", "2101"}}, "The year must be between 1000 and 2100."},
      {{{"year", "twenty"}}, "The year must be between 1000 and 2100."},
      {{{"doi", "11.1234/x"}}, "A DOI looks like 10.1234/example."},
      {{{"doi", "10.1234/has space"}}, "A DOI looks like 10.1234/example."},
      {{{"doi", "10.abc/x"}}, "A DOI looks like 10.1234/example."},
      {{{"authors", "A. Person"}}, "Authors must be a list of names."},
      {{{"venue", 3}}, "The venue must be text."},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.fields.dump());
    EXPECT_EQ(outcome([&] { updatePaperMetadata(db(), id, refusal.fields); }), refusal.message);
  }
  // The first refusal carried a blank title. The stored one is unchanged, so a refused edit leaves
  // the paper as it was.
  EXPECT_EQ(loadPaperMetadata(db(), id).at("title"), "My Own Title");

  // A pasted link is the DOI it points to; an empty one clears it.
  updatePaperMetadata(db(), id, {{"doi", "https://doi.org/10.5555/Example_1"}});
  EXPECT_EQ(loadPaperMetadata(db(), id).at("doi"), "10.5555/Example_1");
  // An empty DOI is exempt from the shape check and is stored as null, not as an empty string.
  updatePaperMetadata(db(), id, {{"doi", ""}});
  EXPECT_TRUE(loadPaperMetadata(db(), id).at("doi").is_null());
}

TEST_F(PaperMetadataTest, DoiOfAnotherPaperIsRefusedWhenEdited) {
  const json first = importPaper("article.pdf", journalArticle());
  const json other = importPaper("other.pdf", wordProcessorPaper());
  EXPECT_EQ(outcome([&] {
              // The DOI is the first paper's, but partly in capitals. DOIs do not depend on case,
              // so the check for duplicates has to ignore it; an exact comparison would let this
              // through.
              updatePaperMetadata(db(), other.at("id"), {{"doi", "10.1016/J.JATR.2021.04.005"}});
            }),
            "Another paper in the Library already has this DOI.");
}

TEST_F(PaperMetadataTest, PapersImportedBeforeAreReadOnceInTheBackground) {
  const json row = importPaper("article.pdf", journalArticle());
  const std::string id = row.at("id");
  // As a paper imported by an earlier version: fields empty, never read.
  db().execute(
      "UPDATE papers SET title = 'article', authors_json = '[]', doi = NULL, year = NULL, metadata_read_at = "
      "NULL "
      "WHERE id = $1",
      {id});
  // Clearing metadata_read_at is what puts the paper back in the queue. Reading it must take it
  // out again, or the background work would pick up the same paper without end.
  EXPECT_EQ(papersAwaitingMetadata(db(), 10), std::vector<std::string>{id});
  EXPECT_EQ(countPapersAwaitingMetadata(db()), 1);
  extractPaperMetadata(db(), id);
  EXPECT_TRUE(papersAwaitingMetadata(db(), 10).empty());
  const json after = loadPaperMetadata(db(), id);
  EXPECT_EQ(after.at("doi"), "10.1016/j.jatr.2021.04.005");
  EXPECT_EQ(after.at("authors").size(), 4u);
}

TEST_F(PaperMetadataTest, FullTextSearchFindsAuthorsVenueAndDoi) {
  // The XMP packet names authors, a venue and a DOI that the page itself never prints.
  const json row = importPaper("xmp.pdf", xmpPaper());
  // Results have the form title#page, so the expected value depends on the current title and has
  // to be rebuilt after the title is edited.
  const std::vector<std::string> firstPage{row.at("title").get<std::string>() + "#1"};
  EXPECT_EQ(pagesFound("Tanaka"), firstPage);
  // One word is an author's name and the other is from the venue. Finding both with one query
  // shows that they are indexed together with the first page.
  EXPECT_EQ(pagesFound("Haddad CHI"), firstPage);
  EXPECT_EQ(pagesFound("10.1145/3544548.3581025"), firstPage);
  db::testing::expectIndexMatchesPageText(db());

  updatePaperMetadata(db(), row.at("id"), {{"authors", {"Mei Lin"}}});
  db::testing::expectIndexMatchesPageText(db());
  // An edit of the authors must remove the old names from the index as well as add the new ones;
  // an index that only grew would still find this one.
  EXPECT_TRUE(pagesFound("Tanaka").empty());
  EXPECT_EQ(pagesFound("Lin"), firstPage);
  // A new title re-indexes every page and keeps the names on the first.
  updatePaperMetadata(db(), row.at("id"), {{"title", "Reading Analysts"}});
  EXPECT_EQ(pagesFound("Lin"), std::vector<std::string>{"Reading Analysts#1"});
  db::testing::expectIndexMatchesPageText(db());
  // Removing the paper leaves nothing of it in the index.
  db().execute("DELETE FROM papers WHERE id = $1", {row.at("id")});
  EXPECT_TRUE(pagesFound("Lin").empty());
  db::testing::expectIndexMatchesPageText(db());
}

// Covers where a DOI ends inside running text. Parentheses within it are kept, but the one that
// closes a surrounding remark is dropped, as are a final full stop and comma. "10.000 copies" has
// no slash and suffix after the number, so the result is empty.
TEST(DoiText, FindsTheDoiAndItsEnd) {
  struct Case {
    const char* text;
    const char* doi;
  };
  const Case cases[] = {
      {"https://doi.org/10.1016/j.respol.2019.03.004.", "10.1016/j.respol.2019.03.004"},
      {"DOI: 10.1002/(SICI)1097-4571(199806)49:8<693::AID-ASI4>3.0.CO;2-0",
       "10.1002/(SICI)1097-4571(199806)49:8"},
      {"(doi:10.1145/3292500.3330701)", "10.1145/3292500.3330701"},
      {"see 10.5281/zenodo.123, and more", "10.5281/zenodo.123"},
      {"ISBN 10.000 copies", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(findDoi(c.text), c.doi) << c.text;
}

TEST(FamilyNames, WesternChineseAndInverted) {
  EXPECT_EQ(familyName("Ana Garc\xC3\xAD"
                       "a"),
            "Garc\xC3\xAD"
            "a");
  // The lower-case particles before the last word belong to the family name, so taking the last
  // word alone would be wrong here. With a comma the name is inverted and the part before the
  // comma counts.
  EXPECT_EQ(familyName("Jan van der Berg"), "van der Berg");
  EXPECT_EQ(familyName("Garc\xC3\xAD"
                       "a, Ana"),
            "Garc\xC3\xAD"
            "a");
  // There is no space to split at. The expected result is the first character, three of the six
  // bytes, so the cut must follow characters and not single bytes.
  EXPECT_EQ(familyName("\xe5\xbc\xa0\xe4\xbc\x9f"), "\xe5\xbc\xa0");
}

// Broken UTF-16 writers put each half of a surrogate pair in XMP as a character reference of its own. UTF-8
// cannot hold a lone half: each reads as U+FFFD, so the title stays valid text the database can give back.
TEST(XmpText, ACharacterReferenceToASurrogateReadsAsTheReplacementCharacter) {
  pdf::MetadataSources sources;
  sources.read = true;
  // The title is given as a bare fragment without the surrounding packet or namespace
  // declarations, so the reader has to accept XMP that is not a complete XML document.
  sources.xmp = R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Trust &#xD835;&#xDC00; in Search</rdf:li>)"
                R"(</rdf:Alt></dc:title>)";
  const PaperMetadata metadata = decidePaperMetadata(sources, "trust.pdf");
  // The file name could also supply a title, so the source is checked first to prove that the
  // packet was used.
  EXPECT_EQ(metadata.titleSource, "xmp");
  // Two references give two replacement characters. The halves are not combined into the one
  // character the pair would encode in UTF-16, and the text around them is kept.
  EXPECT_EQ(metadata.title, "Trust \uFFFD\uFFFD in Search");
}

}  // namespace
}  // namespace quorvel::library::testing
