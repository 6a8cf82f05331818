// What the three readers make of the text other programs write: LaTeX markup, names, file links, and
// broken input that must cost only the entry it is in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bibliography_import/entries.h"
#include "common/utf8.h"

namespace quorvel::bibimport {
namespace {

using Strings = std::vector<std::string>;

// Passes literal BibTeX, RIS and CSL JSON text to the import functions and compares what comes
// back. The helpers latexToText and bibtexNames are checked alone, with tables of cases, and the
// readers then on whole inputs. A reader returns a ParsedBibliography: entries holds what could be
// read, problems holds a message for input that was given up. Sizes are asserted before entries
// are indexed, so a short result ends the test instead of reading past the vector. The tests share
// no state and can run in any order.
TEST(LatexText, MarkupBecomesPlainText) {
  const struct {
    const char* latex;
    // Accented letters here must stay precomposed. The comparison is by bytes, so an editor that
    // rewrote ö as o plus a combining mark would make these rows fail.
    const char* text;
  } cases[] = {
      {R"({\"o})", "ö"},
      {R"(\"{o})", "ö"},
      {R"(\"o)", "ö"},
      {R"(G{\"o}del)", "Gödel"},
      {R"(Caf\'{e})", "Café"},
      {R"({\'\i}ndice)", "índice"},
      {R"(\c{c}a \v{s} \H{o} \k{a} \r{a} \u{g} \={a} \.{z} \~{n} \^{o} \`{a})", "ça š ő ą å ğ ā ż ñ ô à"},
      {R"(Stra\ss e)", "Straße"},
      {R"({\o}rsted {\AA}ngstr{\"o}m)", "ørsted Ångström"},
      {R"(Mu\~noz \& Sons 50\% \$5 \#1 a\_b)", "Muñoz & Sons 50% $5 #1 a_b"},
      {R"(\emph{Deep} \textbf{learning})", "Deep learning"},
      {R"({CTeX} {FAQ} and {xeCJK} 宏包)", "CTeX FAQ and xeCJK 宏包"},
      {R"(pages 1--2, a---b)", "pages 1–2, a—b"},
      {R"(caf\'e~au   lait)", "café au lait"},
      {R"(\"{q})", "q\xCC\x88"},  // no precomposed letter: base and combining mark
      {R"($\alpha$-helix)", "α-helix"},
      {R"(\LaTeX{} tools)", "LaTeX tools"},
      {"a\\\u0668b \\\u00e9", "a\u0668b \u00e9"},  // a backslash before a letter outside ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(latexToText(c.latex), c.text) << c.latex;
}

// Names are split at the word "and" in either letter case, but not inside braces, so {Barnes and
// Noble} stays one name. Three comma parts are family, suffix and given name: "Smith, Jr, John"
// gives "John Smith, Jr". A closing "others" yields no name, and Chinese names are joined family
// first without a space.
TEST(BibtexNames, DisplayNamesFromNameLists) {
  const struct {
    const char* list;
    Strings names;
  } cases[] = {
      {"García, Ana and Smith, J.", {"Ana García", "J. Smith"}},
      {"Ana Garc{\\'\\i}a AND Bob Jones", {"Ana García", "Bob Jones"}},
      {"{CTEX.ORG}", {"CTEX.ORG"}},
      {"{World Health Organization} and Doe, Jane", {"World Health Organization", "Jane Doe"}},
      {"张, 三 and 李四", {"张三", "李四"}},
      {"von Neumann, John and others", {"John von Neumann"}},
      {"Smith, Jr, John", {"John Smith, Jr"}},
      {"{Barnes and Noble}", {"Barnes and Noble"}},
  };
  for (const auto& c : cases) EXPECT_EQ(bibtexNames(c.list), c.names) << c.list;
}

// A field value is a list of description:path:type separated by semicolons, or a bare path. A
// backslash escapes the next character, so C\:\\Users reads C:\Users, and "Note\: draft" is one
// description. The colon of an unescaped drive, as in C:/Users, must stay in the path. File URLs
// lose their scheme and are percent-decoded: %E4%B8%AD is the three UTF-8 bytes of 中.
TEST(BibtexReader, FileFieldsOfJabRefAndZotero) {
  const struct {
    const char* field;
    Strings files;
  } cases[] = {
      {":papers/a.pdf:PDF", {"papers/a.pdf"}},
      {"Full Text PDF:/home/u/Zotero/storage/AB12/b.pdf:application/pdf",
       {"/home/u/Zotero/storage/AB12/b.pdf"}},
      {R"(Paper:C\:\\Users\\ana\\c.pdf:PDF)", {R"(C:\Users\ana\c.pdf)"}},
      {"Paper:C:/Users/ana/d.pdf:PDF", {"C:/Users/ana/d.pdf"}},
      {"plain/e.pdf", {"plain/e.pdf"}},
      {":x.pdf:PDF;:y.pdf:PDF", {"x.pdf", "y.pdf"}},
      {R"(Note\: draft:dir/f.pdf:PDF)", {"dir/f.pdf"}},
      {"file:///tmp/a%20b%E4%B8%AD.pdf", {"/tmp/a b中.pdf"}},
  };
  for (const auto& c : cases) {
    // The first closing brace ends the field and the second the entry, so a case added above needs
    // balanced braces of its own.
    const ParsedBibliography parsed = readBibtex(std::string("@article{k, file = {") + c.field + "}}");
    ASSERT_EQ(parsed.entries.size(), 1u) << c.field;
    EXPECT_EQ(parsed.entries[0].files, c.files) << c.field;
  }
}

TEST(BibtexReader, MacrosConcatenationCommentsAndBrokenEntries) {
  const ParsedBibliography parsed = readBibtex(R"(
Text outside entries is a comment.
@string{jt = "Journal of " # {Trust}}
@STRING(yr = 2021)
@comment{jabref-meta: databaseType:bibtex;}
@preamble{"\newcommand{\noop}[1]{}"}
@Article{garcia2021,
  author = {Garc{\'\i}a, Ana},
  title = "The {B}est of " # jt,
  journal = jt,
  year = yr,
  month = mar,
  keywords = {trust, machines; trust},
  groups = {Reading group, Graphs},
  doi = {https://doi.org/10.1234/ABC},
  note = {First note},
  annote = {Second note},
}
@article{broken, title = {never closed
@book(second, title = {Second Book}, date = {2019-05-01}, booktitle = {Series})
@misc{third, title = {Third}, year = {n.d.}}
)");
  ASSERT_EQ(parsed.entries.size(), 3u);
  const BibEntry& first = parsed.entries[0];
  EXPECT_EQ(first.key, "garcia2021");
  EXPECT_EQ(first.type, "article");
  // jt is itself a concatenation, "Journal of " and {Trust}; the title then appends it to "The
  // {B}est of " and drops the braces.
  EXPECT_EQ(first.title, "The Best of Journal of Trust");
  EXPECT_EQ(first.venue, "Journal of Trust");
  EXPECT_EQ(first.year, 2021);
  EXPECT_EQ(first.authors, Strings{"Ana García"});
  // Commas and semicolons both separate keywords, and the second "trust" is dropped as a
  // duplicate.
  EXPECT_EQ(first.keywords, (Strings{"trust", "machines"}));
  EXPECT_EQ(first.collections, (Strings{"Reading group", "Graphs"}));
  EXPECT_EQ(first.doi, "10.1234/ABC");
  EXPECT_EQ(first.notes, (Strings{"First note", "Second note"}));
  // This entry is delimited by parentheses instead of braces. Its year comes from the date field,
  // 2019-05-01, and its venue from booktitle.
  EXPECT_EQ(parsed.entries[1].key, "second");
  EXPECT_EQ(parsed.entries[1].year, 2019);
  EXPECT_EQ(parsed.entries[1].venue, "Series");
  EXPECT_EQ(parsed.entries[2].year, std::nullopt);
  ASSERT_EQ(parsed.problems.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix check that leaves the
  // rest of the message free.
  EXPECT_EQ(parsed.problems[0].rfind("Line 19: ", 0), 0u) << parsed.problems[0];
}

// The tree comes after the entries, so its keys refer to entries already read. Its groups are
// added behind an entry's own: a2020 keeps "Newer" first, then gets "Reading". b2021 is listed in
// two groups and gets both. The keyword group names no entry keys and adds nothing.
TEST(BibtexReader, GroupsOfOlderJabRefFilesComeFromTheGroupTree) {
  const ParsedBibliography parsed = readBibtex(R"(
@article{a2020, title = {A}, groups = {Newer}}
@article{b2021, title = {B}}
@article{c2022, title = {C}}
@comment{jabref-meta: groupstree:
0 AllEntriesGroup:;
1 ExplicitGroup:Reading\;0\;a2020\;b2021\;;
2 ExplicitGroup:Caf{\'e} notes\;0\;b2021\;;
1 KeywordGroup:trust\;0\;keywords\;trust\;0\;0\;;
}
)");
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.entries[0].collections, (Strings{"Newer", "Reading"}));
  EXPECT_EQ(parsed.entries[1].collections, (Strings{"Reading", "Café notes"}));
  EXPECT_TRUE(parsed.entries[2].collections.empty());
}

TEST(BibtexReader, HostileInputIsBounded) {
  // Only two of the 10,002 opened braces are closed, so the entry never ends and must cost one
  // problem, not one per brace.
  const std::string deep = "@article{k, title = {" + std::string(10'000, '{') + "}}";
  const ParsedBibliography nested = readBibtex(deep);
  EXPECT_TRUE(nested.entries.empty());
  EXPECT_EQ(nested.problems.size(), 1u);
  std::string many;
  for (int i = 0; i < 500; ++i) many += "@x{";
  // Up to 500 openings could each report a problem; the list has to stop at kMaxProblems.
  EXPECT_LE(readBibtex(many).problems.size(), kMaxProblems);
}

// The input starts with a byte order mark, mixes CRLF and LF, and has an untagged line that
// continues the title with one space between.
TEST(RisReader, RecordsTagsAndContinuations) {
  const ParsedBibliography parsed = readRis(
      "\xEF\xBB\xBFTY  - JOUR\r\n"
      "AU  - García, Ana\r\n"
      "A1  - 张, 三\r\n"
      "TI  - A title that\r\n"
      "  goes on\r\n"
      "T2  - Journal of Trust\r\n"
      "JO  - J. Trust\r\n"
      "PY  - 2021/03/04/\r\n"
      "DO  - https://doi.org/10.1234/x\r\n"
      "KW  - trust\r\n"
      "KW  - machines; people\r\n"
      "N1  - A note\r\n"
      "L1  - file:///data/papers/a%20b.pdf\r\n"
      "UR  - https://example.org/a\r\n"
      "ER  - \r\n"
      "TY  - BOOK\n"
      "TI  - Unfinished\n");
  ASSERT_EQ(parsed.entries.size(), 1u);
  const BibEntry& e = parsed.entries[0];
  EXPECT_EQ(e.type, "jour");
  EXPECT_EQ(e.authors, (Strings{"Ana García", "张三"}));
  EXPECT_EQ(e.title, "A title that goes on");
  // T2 gives the venue although the abbreviated JO follows it.
  EXPECT_EQ(e.venue, "Journal of Trust");
  EXPECT_EQ(e.year, 2021);
  EXPECT_EQ(e.doi, "10.1234/x");
  EXPECT_EQ(e.keywords, (Strings{"trust", "machines", "people"}));
  EXPECT_EQ(e.notes, Strings{"A note"});
  EXPECT_EQ(e.files, Strings{"/data/papers/a b.pdf"});
  ASSERT_EQ(parsed.problems.size(), 1u);
  // The number is that of the record's TY line, 16, not of the end of the text, and the unfinished
  // record is left out of entries.
  EXPECT_EQ(parsed.problems[0], "Line 16: the record has no ER line.");
}

TEST(RisReader, AnOverlongLineIsCutBetweenCharacters) {
  // Each 中 takes three bytes, so the loop ends one to three bytes above the limit. The two bytes
  // of "xy" shift where characters begin.
  std::string title;
  while (title.size() <= kMaxFieldBytes) title += "中";
  const ParsedBibliography parsed = readRis("TY  - JOUR\nTI  - xy" + title + "\nER  - \n");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_TRUE(isValidUtf8(parsed.entries[0].title));
  // The margin of 16 covers the six bytes of "TI  - " and up to two bytes of a split character,
  // yet still catches a title that is lost or cut far too short.
  EXPECT_GT(parsed.entries[0].title.size(), kMaxFieldBytes - 16);
}

TEST(CslJsonReader, ItemsNamesDatesAndFiles) {
  const ParsedBibliography parsed = readCslJson(R"([
    {"id": "zhang2019", "type": "article-journal", "title": "深度学习综述",
     "author": [{"family": "张", "given": "三"}, {"literal": "CTEX.ORG"}, {"family": "Neumann", "given": "John",
                 "non-dropping-particle": "von"}],
     "issued": {"date-parts": [[2019, 5]]}, "container-title": "计算机学报", "DOI": "10.1/zh",
     "keyword": "深度学习, 综述", "note": "重要", "collections": ["中文文献"],
     "file": [{"path": "papers/z.pdf"}, "file:///abs/z2.pdf", "https://example.org/z.pdf"]},
    {"id": "raw", "title": "Raw date", "issued": {"raw": "circa 1998"}},
    42
  ])");
  ASSERT_EQ(parsed.entries.size(), 2u);
  const BibEntry& e = parsed.entries[0];
  EXPECT_EQ(e.key, "zhang2019");
  // A literal name is kept as it stands, and a particle goes between given and family name.
  EXPECT_EQ(e.authors, (Strings{"张三", "CTEX.ORG", "John von Neumann"}));
  EXPECT_EQ(e.year, 2019);
  EXPECT_EQ(e.venue, "计算机学报");
  EXPECT_EQ(e.keywords, (Strings{"深度学习", "综述"}));
  EXPECT_EQ(e.collections, Strings{"中文文献"});
  EXPECT_EQ(e.notes, Strings{"重要"});
  // A file may be an object with a path or a plain string. The https link is not a local file and
  // is left out.
  EXPECT_EQ(e.files, (Strings{"papers/z.pdf", "/abs/z2.pdf"}));
  EXPECT_EQ(parsed.entries[1].year, 1998);
  // Items are counted from 1, and a bad one leaves its neighbours intact.
  EXPECT_EQ(parsed.problems, Strings{"Item 3: not an object."});

  EXPECT_EQ(readCslJson("[{").problems, Strings{"Line 1: the file is not valid JSON."});
  // Depth must be refused with a message, since parsing 100,000 levels by recursion could exhaust
  // the stack.
  EXPECT_EQ(readCslJson(std::string(100'000, '[')).problems,
            Strings{"Line 1: the JSON is nested too deeply."});
}

// The first three rows pair a name with text of another format to show that the extension wins, in
// either letter case. With .txt the text decides, after leading spaces.
TEST(Formats, DetectedByNameThenByText) {
  EXPECT_EQ(detectFormat("x.BIB", "[]"), BibFormat::Bibtex);
  EXPECT_EQ(detectFormat("x.ris", "@a{"), BibFormat::Ris);
  EXPECT_EQ(detectFormat("x.json", "TY  -"), BibFormat::CslJson);
  EXPECT_EQ(detectFormat("export.txt", "  [ {} ]"), BibFormat::CslJson);
  EXPECT_EQ(detectFormat("export.txt", "TY  - JOUR"), BibFormat::Ris);
  EXPECT_EQ(detectFormat("export.txt", "@article{"), BibFormat::Bibtex);
}

}  // namespace
}  // namespace quorvel::bibimport
