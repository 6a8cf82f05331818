// Citation export checked by the programs that read it: bibtex itself processes the BibTeX of every entry
// (it must be installed; its absence fails the test), biber and biblatex too when they are installed (the
// test says it skipped when not), RIS and CSL JSON are parsed back. Keys kept with the papers.
#include "app/metadata/citations.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/library/library_fixture.h"

namespace quorvel::library::testing {
namespace {

using nlohmann::json;

// Keeps addPaper and the export helpers public, because texLibrary is a free function that adds
// its papers through a CitationsTest reference.
class CitationsTest : public LibraryTest {
 public:
  std::string addPaper(const std::string& title, const std::vector<std::string>& authors,
                       std::optional<int> year, const std::string& venue = "", const std::string& doi = "",
                       const std::string& abstract = "") {
    // The counter is raised before use, so ids run paper-1, paper-2 and on. Papers added later in
    // the same test go on counting, which lets a test call both texLibrary and awkwardPapers
    // without an id clash.
    const std::string id = "paper-" + std::to_string(++count_);
    // Authors are stored as one JSON array in a text column, and an empty venue, DOI or abstract
    // is bound as NULL rather than as an empty string. The citation key is not set here, so a new
    // paper starts without one.
    db().execute(
        "INSERT INTO papers (id, title, authors_json, year, venue, doi, abstract) VALUES ($1, $2, $3, $4, "
        "$5, $6, $7)",
        {id, title, json(authors).dump(), year ? json(*year) : json(nullptr),
         venue.empty() ? json(nullptr) : json(venue), doi.empty() ? json(nullptr) : json(doi),
         abstract.empty() ? json(nullptr) : json(abstract)});
    return id;
  }

  // Formats the records as loaded, without assignCitationKeys. Tests that need the key of each
  // record afterwards call the three steps themselves and keep the records.
  std::string exportAs(const std::vector<std::string>& ids, CitationFormat format) {
    return formatCitations(loadCitationRecords(db(), ids), format);
  }

  // A Library with the characters that break naive exports.
  std::vector<std::string> awkwardPapers() {
    // Tests index this list, so its order matters; a braced list is evaluated left to right, which
    // ties each id to its position. Papers 0 and 1 share first author, year and first title word
    // to force a key clash, paper 2 is wholly Chinese, and paper 3 has no author, year or venue.
    // Literals are split after \xAD because a hex escape takes in every hex digit that follows,
    // and the next letter, a, is one.
    return {
        addPaper("Trust in AI: 100% of {Everything} & More_2 for $5 #1",
                 {"Ana Garc\xC3\xAD"
                  "a",
                  "Wei Zhang"},
                 2021, "Journal of Trust & Safety", "10.1016/j.jts.2021.01_002",
                 "We measure 50% more trust \\ less ~ risk ^ up."),
        addPaper("Trust in Practice",
                 {"Ana Garc\xC3\xAD"
                  "a"},
                 2021, "Proceedings of the Conference on Trust"),
        addPaper(
            "\xe5\x9f\xba\xe4\xba\x8e\xe6\xb7\xb1\xe5\xba\xa6\xe5\xad\xa6\xe4\xb9\xa0\xe7\x9a\x84\xe6\xa3\x80"
            "\xe7\xb4\xa2",
            {"\xe5\xbc\xa0\xe4\xbc\x9f", "\xe6\x9d\x8e\xe5\xa8\x9c"}, 2022,
            "\xe8\xae\xa1\xe7\xae\x97\xe6\x9c\xba\xe5\xad\xa6\xe6\x8a\xa5"),
        addPaper("untitled notes", {}, std::nullopt),
        addPaper("The Study of Things", {"Jan van der Berg"}, 1999, "", "10.1000/xyz"),
    };
  }

 private:
  // Belongs to the fixture object, which GoogleTest builds anew for each test, so numbering
  // restarts at paper-1 every time.
  int count_ = 0;
};

// A key joins family name, year and a title word: "Jan van der Berg", 1999, "The Study of Things"
// gives vanderberg1999study, with the particles joined on and "The" passed over. Accents are
// dropped (garcia), and the Chinese paper falls back to the word paper plus its year. Clashing
// keys get a letter, here a and b.
TEST_F(CitationsTest, KeysAreReadableUniqueAndStable) {
  const auto ids = awkwardPapers();
  const std::vector<std::string> keys = citationKeys(loadCitationRecords(db(), ids));
  EXPECT_EQ(keys, (std::vector<std::string>{"garcia2021trusta", "garcia2021trustb", "paper2022",
                                            "paperuntitled", "vanderberg1999study"}));
  // The same papers asked for in another order keep their keys.
  const std::vector<std::string> reversed = citationKeys(loadCitationRecords(db(), {ids[1], ids[0]}));
  // The suffix goes with the paper, not with its place in the request: ids[1] is asked for first
  // and still gets b. Otherwise a \cite written against one export would point to another paper in
  // the next.
  EXPECT_EQ(reversed, (std::vector<std::string>{"garcia2021trustb", "garcia2021trusta"}));
}

// Runs bibtex on the export with an .aux file that cites every entry; returns bibtex's exit status and
// fills the .bbl and log text.
int runBibtex(const std::filesystem::path& folder, const std::string& bib, std::string* bbl, std::string* log,
              const std::string& style = "plain") {
  quorvel::testing::pdf::writeFile(folder / "refs.bib", bib);
  // The .aux file stands in for a LaTeX run: \citation{*} cites every entry in the database, and
  // \bibdata names refs.bib without its extension.
  quorvel::testing::pdf::writeFile(folder / "cite.aux",
                                   "\\citation{*}\n\\bibstyle{" + style + "}\n\\bibdata{refs}\n");
  // Styles are run one after another in the same folder. Without this removal, a run that wrote no
  // .bbl would be judged on the output of the run before it.
  std::filesystem::remove(folder / "cite.bbl");
  // bibtex is started inside the folder because cite and refs are relative names. Both output
  // streams go to bibtex.out, so error messages can be shown when an expectation fails.
  const std::string command = "cd '" + folder.string() + "' && bibtex cite > bibtex.out 2>&1";
  const int status = std::system(command.c_str());
  *log = quorvel::testing::pdf::readFile(folder / "bibtex.out");
  if (std::filesystem::exists(folder / "cite.bbl"))
    *bbl = quorvel::testing::pdf::readFile(folder / "cite.bbl");
  // std::system returns a wait status, not an exit code, so it has to be unpacked before callers
  // compare it with 0, 1 or 127. A run that did not exit normally, such as one ended by a signal,
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CitationsTest, BibtexProcessesTheExport) {
  const auto ids = awkwardPapers();
  const std::string bib = exportAs(ids, CitationFormat::Bibtex);
  std::string bbl;
  std::string log;
  const int status = runBibtex(folder().path(), bib, &bbl, &log);
  // 127 is the shell's exit code for a command it cannot find. ASSERT ends the test here, so a
  // missing program is reported as such and not as a series of missing entries.
  ASSERT_NE(status, 127) << "bibtex is not installed (scripts/install-deps installs texlive-binaries)";
  // 0 is clean, 1 means warnings (an entry without a year); 2 and above are errors.
  EXPECT_LE(status, 1) << log << "\n" << bib;
  EXPECT_EQ(log.find("error message"), std::string::npos) << log;
  // The keys are worked out again from freshly loaded records and must match those in the export,
  // so this also relies on key generation giving the same result each time.
  for (const std::string& key : citationKeys(loadCitationRecords(db(), ids))) {
    EXPECT_NE(bbl.find("\\bibitem{" + key + "}"), std::string::npos) << key << "\n" << bbl;
  }
  // Special characters arrive escaped, UTF-8 arrives as it is.
  // plain.bst sets titles in lower case and bibtex wraps long lines, so case and line breaks are ignored.
  std::string lower;
  for (char c : bbl) {
    // The cast is needed because the text holds UTF-8 bytes above 0x7F; where char is signed they
    // are negative, and passing those to isspace or tolower is undefined.
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A run of white space becomes one space and leading white space is dropped, so "of\n  {X"
      // is compared as "of {x".
      if (!lower.empty() && lower.back() != ' ') lower.push_back(' ');
      continue;
    }
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_NE(lower.find("100\\% of \\textbraceleft{}everything\\textbraceright{} \\& more\\_2 for \\$5 \\#1"),
            std::string::npos)
      << bbl;
  // Searched in the untouched output, since the capital G would not be found in the lowered copy.
  EXPECT_NE(bbl.find("Garc\xC3\xAD"
                     "a"),
            std::string::npos);
  EXPECT_NE(bbl.find("\xe5\x9f\xba\xe4\xba\x8e\xe6\xb7\xb1\xe5\xba\xa6"), std::string::npos);
  EXPECT_NE(bbl.find("\xe5\xbc\xa0\xe4\xbc\x9f"), std::string::npos);
}

TEST_F(CitationsTest, BibtexEscapingTable) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // The {} after a command ends its name, so the s of "slash" is not read as part of
  // \textbackslash. Escaping has to treat each input character once: replacing backslashes first
  // and braces second would escape the braces the first step had just put in.
  const Case cases[] = {
      {"a{b}c", "a\\textbraceleft{}b\\textbraceright{}c"},
      {"R&D 5% $x$ #2 a_b", "R\\&D 5\\% \\$x\\$ \\#2 a\\_b"},
      {"back\\slash ~ ^", "back\\textbackslash{}slash \\textasciitilde{} \\textasciicircum{}"},
      {"Garc\xC3\xAD"
       "a \xe5\xbc\xa0",
       "Garc\xC3\xAD"
       "a \xe5\xbc\xa0"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeBibtex(c.text), c.escaped) << c.text;
}

// RIS as reference managers read it: "TAG  - value" lines, one record per TY ... ER.
std::vector<std::multimap<std::string, std::string>> parseRis(const std::string& text) {
  // A multimap because a tag may repeat within a record, as AU does for each author.
  std::vector<std::multimap<std::string, std::string>> records;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // getline removes only the line feed, so the carriage return of a CRLF ending would otherwise
    // stay at the end of the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    EXPECT_GE(line.size(), 5u) << line;
    EXPECT_EQ(line.substr(2, 4), "  - ") << line;
    const std::string tag = line.substr(0, 2);
    // Two characters of tag and four of separator put the value at index 6. A line of exactly six
    // characters, such as "ER  - ", has an empty value.
    const std::string value = line.size() > 6 ? line.substr(6) : "";
    // The record is opened before the line is stored, so TY itself lands in the new record and its
    // type can be checked later.
    if (tag == "TY") records.emplace_back();
    EXPECT_FALSE(records.empty()) << "a record must start with TY";
    // The emptiness test is repeated because EXPECT_FALSE records a failure and carries on; back()
    // on an empty vector would be undefined.
    if (tag != "ER" && !records.empty()) records.back().emplace(tag, value);
  }
  return records;
}

TEST_F(CitationsTest, RisAndCslJsonParseBackWithEveryCharacter) {
  const auto ids = awkwardPapers();
  const auto ris = parseRis(exportAs(ids, CitationFormat::Ris));
  // Asserted rather than expected, because the lines below index into the records.
  ASSERT_EQ(ris.size(), ids.size());
  EXPECT_EQ(ris[0].find("TY")->second, "JOUR");
  EXPECT_EQ(ris[0].find("TI")->second, "Trust in AI: 100% of {Everything} & More_2 for $5 #1");
  EXPECT_EQ(ris[0].count("AU"), 2u);
  // A Western name is turned round to "family, given", while the Chinese name further down is kept
  // whole, as there is no space to split it at.
  EXPECT_EQ(ris[0].find("AU")->second,
            "Garc\xC3\xAD"
            "a, Ana");
  EXPECT_EQ(ris[0].find("DO")->second, "10.1016/j.jts.2021.01_002");
  EXPECT_EQ(ris[1].find("TY")->second, "CONF");
  EXPECT_EQ(ris[2].find("AU")->second, "\xe5\xbc\xa0\xe4\xbc\x9f");

  // parse throws on malformed JSON, which fails the test, so reaching the next line already shows
  // that quotes and backslashes were escaped properly.
  const json csl = json::parse(exportAs(ids, CitationFormat::CslJson));
  ASSERT_EQ(csl.size(), ids.size());
  EXPECT_EQ(csl[0]["id"], "garcia2021trusta");
  EXPECT_EQ(csl[0]["type"], "article-journal");
  EXPECT_EQ(csl[0]["title"], "Trust in AI: 100% of {Everything} & More_2 for $5 #1");
  // CSL has two name forms: family and given for a name that can be divided, and literal for one
  // to be printed as it stands. The particles in "van der Berg" belong to the family part.
  EXPECT_EQ(csl[0]["author"][0], json({{"family",
                                        "Garc\xC3\xAD"
                                        "a"},
                                       {"given", "Ana"}}));
  EXPECT_EQ(csl[0]["issued"]["date-parts"][0][0], 2021);
  EXPECT_EQ(csl[0]["abstract"], "We measure 50% more trust \\ less ~ risk ^ up.");
  EXPECT_EQ(csl[2]["author"][0], json({{"literal", "\xe5\xbc\xa0\xe4\xbc\x9f"}}));
  EXPECT_EQ(csl[4]["author"][0], json({{"family", "van der Berg"}, {"given", "Jan"}}));
  // A paper without a year has no issued member at all. contains is used because operator[] on a
  // const json object requires the key to exist.
  EXPECT_FALSE(csl[3].contains("issued"));
}

TEST_F(CitationsTest, RefusesWhatCannotBeExported) {
  const auto ids = awkwardPapers();
  // outcome turns a call into text: "ok" when it succeeds, otherwise the message of the error it
  // raised. An empty selection is refused instead of giving an empty export.
  EXPECT_EQ(outcome([&] { loadCitationRecords(db(), {}); }), "Choose at least one paper to export.");
  // One unknown id fails the whole request even though ids[0] exists, so an export cannot silently
  // lack a chosen paper.
  EXPECT_EQ(outcome([&] {
              loadCitationRecords(db(), {ids[0], "gone"});
            }),
            "A chosen paper is no longer in the local Library.");
  EXPECT_EQ(outcome([&] { citationFormatNamed("endnote"); }),
            "Citations can be exported as bibtex, ris or csl-json.");
  // A paper named twice is exported once.
  EXPECT_EQ(loadCitationRecords(db(), {ids[0], ids[0]}).size(), 1u);
}

TEST_F(CitationsTest, SavesOnlyToAFullPathWithTheFormatsExtension) {
  const auto target = folder() / "refs.bib";
  quorvel::testing::pdf::writeFile(target, "old");
  saveCitationFile(db(), target.string(), "@misc{a,\n}\n", CitationFormat::Bibtex);
  EXPECT_EQ(quorvel::testing::pdf::readFile(target), "@misc{a,\n}\n");
  // A link at the chosen path is replaced by the file; what it pointed to stays untouched.
  const auto pointed = folder() / "elsewhere.bib";
  // The pointed-to file has its own content, so writing through the link would show up as "new" in
  // place of "keep".
  quorvel::testing::pdf::writeFile(pointed, "keep");
  const auto link = folder() / "link.bib";
  std::filesystem::create_symlink(pointed, link);
  saveCitationFile(db(), link.string(), "new", CitationFormat::Bibtex);
  EXPECT_EQ(quorvel::testing::pdf::readFile(pointed), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(link));

  EXPECT_EQ(outcome([&] { saveCitationFile(db(), "refs.bib", "x", CitationFormat::Bibtex); }),
            "Citations can only be saved to a full path.");
  // A name that is only a leading dot and letters has no extension in std::filesystem terms, so
  // .profile is refused although its path is absolute.
  EXPECT_EQ(
      outcome([&] { saveCitationFile(db(), (folder() / ".profile").string(), "x", CitationFormat::Bibtex); }),
      "Citations in this format are saved to a file ending in .bib.");
  EXPECT_EQ(
      outcome([&] { saveCitationFile(db(), (folder() / "refs.bib").string(), "x", CitationFormat::Ris); }),
      "Citations in this format are saved to a file ending in .ris.");
  EXPECT_EQ(outcome([&] {
              saveCitationFile(db(), (folder() / "missing" / "refs.ris").string(), "x", CitationFormat::Ris);
            }).rfind("bare: Unable to write the citation file: ", 0),
            0u);
  // Each temporary file was recorded until it was renamed or removed, and none is left recorded.
  EXPECT_EQ(scalar("SELECT value_json FROM app_settings WHERE key = 'export_temporary_files'"), "[]");
  // Looks in the folder the successful saves wrote to, after the refused calls as well, so a
  // temporary file left behind by either would be found.
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".quorvel-"), std::string::npos) << entry.path();
  }
}

// A Library as LaTeX users keep one: documentation by an organisation, a package without author or year,
// acronyms and CJK in titles, many authors, a journal paper without its year.
std::vector<std::string> texLibrary(CitationsTest& test, db::Database& db) {
  // Positions matter here too: the tests refer to entry 3 as the conference paper, entry 4 as the
  // journal paper without a year, and entry 5 as the Chinese article that gets volume, issue and
  // pages.
  std::vector<std::string> ids = {
      test.addPaper("CTeX FAQ", {"CTEX.ORG"}, 2018),
      test.addPaper("xeCJK \xe5\xae\x8f\xe5\x8c\x85", {}, std::nullopt),
      test.addPaper("LaTeX2e (Chinese Simplified)", {"World Health Organization"}, 2020, "Technical Notes"),
      test.addPaper("Deep Learning for NLP",
                    {"Ana Garc\xC3\xAD"
                     "a",
                     "Wei Zhang", "Jan van der Berg", "Li Na"},
                    2021, "Proceedings of the Conference on Trust"),
      test.addPaper("Attention in BERT", {"Maria Rossi"}, std::nullopt, "Journal of AI"),
      test.addPaper("\xe5\x9f\xba\xe4\xba\x8e\xe6\xb7\xb1\xe5\xba\xa6\xe5\xad\xa6\xe4\xb9\xa0\xe7\x9a\x84\xe6"
                    "\xa3\x80\xe7\xb4\xa2",
                    {"\xe5\xbc\xa0\xe4\xbc\x9f", "\xe6\x9d\x8e\xe5\xa8\x9c"}, 2022,
                    "\xe8\xae\xa1\xe7\xae\x97\xe6\x9c\xba\xe5\xad\xa6\xe6\x8a\xa5"),
  };
  // The volume is stored as a string and the issue as a number on purpose for the CSL test, which
  // expects both to come out as strings.
  db.execute(
      R"(UPDATE papers SET citation_metadata_json = '{"volume": "12", "issue": 3, "pages": "1-20"}' WHERE id = $1)",
      {ids[5]});
  return ids;
}

// Run over the text a style printed: white space of any kind counts as one space.
std::string oneSpaced(const std::string& text) {
  // Unlike the loop in BibtexProcessesTheExport this keeps upper and lower case, because its
  // callers check that capitals in titles survive.
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TEST_F(CitationsTest, BibtexStylesKeepTitlesAndOrganisationsWithoutWarnings) {
  std::vector<std::string> ids = texLibrary(*this, db());
  const auto more = awkwardPapers();
  // Appended at the end, so indices 0 to 5 of ids and records still mean the texLibrary papers.
  ids.insert(ids.end(), more.begin(), more.end());
  std::vector<CitationRecord> records = loadCitationRecords(db(), ids);
  // Fills in the key of each record and stores it with the paper. It has to come before
  // formatting, since the checks below look up record.key in the output.
  assignCitationKeys(db(), records);
  const std::string bib = formatCitations(records, CitationFormat::Bibtex);
  // The outer braces delimit the field and the inner pair makes the name one unit. Without it
  // bibtex would read "World Health Organization" as a person with the last name Organization, and
  // a style could abbreviate the rest.
  EXPECT_NE(bib.find("author = {{CTEX.ORG}}"), std::string::npos) << bib;
  EXPECT_NE(bib.find("author = {{World Health Organization}}"), std::string::npos) << bib;
  // The inner braces protect the title from a style's case change, which would otherwise print
  // "CTeX FAQ" as "Ctex faq" under plain.
  EXPECT_NE(bib.find("title = {{CTeX FAQ}}"), std::string::npos) << bib;
  // A venue without a year cannot make a complete @article; it is a @misc with the venue kept.
  EXPECT_NE(bib.find("@misc{" + records[4].key + ",\n"), std::string::npos) << bib;
  EXPECT_NE(bib.find("howpublished = {Journal of AI}"), std::string::npos) << bib;
  EXPECT_NE(bib.find("@inproceedings{" + records[3].key + ",\n"), std::string::npos) << bib;
  for (const char* style : {"plain", "alpha"}) {
    std::string bbl;
    std::string log;
    const int status = runBibtex(folder().path(), bib, &bbl, &log, style);
    ASSERT_NE(status, 127) << "bibtex is not installed (scripts/install-deps installs texlive-binaries)";
    // Stricter than BibtexProcessesTheExport, which tolerates exit status 1: here even a warning
    // fails.
    EXPECT_EQ(status, 0) << style << "\n" << log << "\n" << bib;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << style << "\n" << log;
    const std::string printed = oneSpaced(bbl);
    for (const char* title : {"CTeX FAQ", "xeCJK \xe5\xae\x8f\xe5\x8c\x85", "LaTeX2e (Chinese Simplified)",
                              "Deep Learning for NLP", "Attention in BERT"})
      EXPECT_NE(printed.find(title), std::string::npos) << style << ": " << title << "\n" << bbl;
    EXPECT_NE(printed.find("{CTEX.ORG}"), std::string::npos) << style << "\n" << bbl;
    // plain writes \bibitem{key}, while alpha puts a label in between, as in \bibitem[label]{key}.
    // The form is chosen from the output itself, and with labels the search starts at the closing
    // bracket.
    for (const CitationRecord& record : records)
      EXPECT_NE(bbl.find("\\bibitem[") == std::string::npos ? bbl.find("\\bibitem{" + record.key + "}")
                                                            : bbl.find("]{" + record.key + "}"),
                std::string::npos)
          << style << ": " << record.key << "\n"
          << bbl;
  }
}

TEST_F(CitationsTest, BiberReadsTheExportWithoutWarnings) {
  // Both the biber program and the biblatex package are looked for, since either can be installed
  // without the other; kpsewhich searches the TeX tree for the package file.
  if (std::system("command -v biber > /dev/null 2>&1 && kpsewhich biblatex.sty > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "biber or biblatex is not installed (scripts/install-deps installs biber and "
                    "texlive-bibtex-extra)";
  }
  const auto ids = texLibrary(*this, db());
  const auto more = awkwardPapers();
  std::vector<std::string> all = ids;
  all.insert(all.end(), more.begin(), more.end());
  std::vector<CitationRecord> records = loadCitationRecords(db(), all);
  assignCitationKeys(db(), records);
  const auto dir = folder().path();
  quorvel::testing::pdf::writeFile(dir / "refs.bib", formatCitations(records, CitationFormat::Bibtex));
  quorvel::testing::pdf::writeFile(
      dir / "doc.tex",
      "\\documentclass{article}\n\\usepackage[backend=biber]{biblatex}\n"
      "\\addbibresource{refs.bib}\n\\begin{document}\n\\nocite{*}\n\\end{document}\n");
  // pdflatex must run first because biblatex then writes the control file that biber reads. Draft
  // mode skips the PDF and nonstopmode keeps an error from waiting for input. No second LaTeX run
  // is needed, as only biber's doc.bbl is examined.
  const std::string latex = "cd '" + dir.string() +
                            "' && pdflatex -draftmode -interaction=nonstopmode doc > latex.out 2>&1 && "
                            "biber doc > biber.out 2>&1";
  const int status = std::system(latex.c_str());
  const std::string log = quorvel::testing::pdf::readFile(dir / "biber.out");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << quorvel::testing::pdf::readFile(dir / "latex.out") << log;
  EXPECT_EQ(log.find("WARN"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  const std::string bbl = oneSpaced(quorvel::testing::pdf::readFile(dir / "doc.bbl"));
  for (const CitationRecord& record : records)
    EXPECT_NE(bbl.find("\\entry{" + record.key + "}"), std::string::npos) << record.key;
  // In the .bbl the outer braces belong to the field and the inner ones come from the export, so
  // finding both shows that the title's protection survived biber.
  EXPECT_NE(bbl.find("{{xeCJK \xe5\xae\x8f\xe5\x8c\x85}}"), std::string::npos) << bbl;
  EXPECT_NE(bbl.find("family={{CTEX.ORG}}"), std::string::npos) << bbl;
}

TEST_F(CitationsTest, KeysAreKeptWithThePapersOnceGiven) {
  const std::string first = addPaper("Trust in Practice", {"Ana Garcia"}, 2021);
  // Looking at a paper's key gives it none: the proposal follows the fields until the first export.
  EXPECT_EQ(citationKeyOf(db(), first).proposed, "garcia2021trust");
  EXPECT_EQ(citationKeyOf(db(), first).key, "");
  // Read straight from the table, to show that the two citationKeyOf calls stored nothing.
  EXPECT_EQ(scalar("SELECT citation_key FROM papers WHERE id = $1", {first}), nullptr);
  std::vector<CitationRecord> records = loadCitationRecords(db(), {first});
  assignCitationKeys(db(), records);
  EXPECT_EQ(records[0].key, "garcia2021trust");
  // A corrected title or a second paper with the same key parts leaves the given key alone.
  db().execute("UPDATE papers SET title = 'Distrust in Practice' WHERE id = $1", {first});
  const std::string second = addPaper("Trust at Work", {"Ana Garcia"}, 2021);
  const std::string third = addPaper("Trust again", {"Ana Garcia"}, 2021);
  // The paper that already holds a key is put last, so the two new ones cannot take
  // garcia2021trust merely by being handled before it.
  records = loadCitationRecords(db(), {third, second, first});
  assignCitationKeys(db(), records);
  EXPECT_EQ(records[2].key, "garcia2021trust");
  // rfind with position 0 can match only at the start, so this is a prefix test. The suffix is
  // left open; the set below checks that the three keys differ.
  EXPECT_EQ(records[0].key.rfind("garcia2021trust", 0), 0u);
  EXPECT_EQ(records[1].key.rfind("garcia2021trust", 0), 0u);
  EXPECT_EQ(std::set<std::string>({records[0].key, records[1].key, records[2].key}).size(), 3u);
  const std::string secondKey = records[1].key;
  EXPECT_EQ(citationKeyOf(db(), second).key, secondKey);
  // A paper has either a stored key or a proposal: once key is filled, proposed is empty.
  EXPECT_EQ(citationKeyOf(db(), second).proposed, "");
  // A proposal never takes a key another paper holds.
  const std::string fourth = addPaper("Trust in Practice", {"Ana Garcia"}, 2021);
  EXPECT_EQ(citationKeyOf(db(), fourth).proposed.rfind("garcia2021trust", 0), 0u);
  EXPECT_NE(citationKeyOf(db(), fourth).proposed, "garcia2021trust");
  // Read again in any order, from the store: the same keys.
  for (const auto& order : {std::vector<std::string>{first, second}, std::vector<std::string>{second}}) {
    std::vector<CitationRecord> again = loadCitationRecords(db(), order);
    assignCitationKeys(db(), again);
    EXPECT_EQ(again.back().key, order.back() == first ? "garcia2021trust" : secondKey);
  }
  // No assignCitationKeys here: the stored key comes with the loaded record. The title now begins
  // with "Distrust", so a key derived afresh from the fields would not be this one.
  EXPECT_NE(formatCitations(loadCitationRecords(db(), {first}), CitationFormat::Bibtex)
                .find("@misc{garcia2021trust,"),
            std::string::npos);

  // The researcher's own key, checked as bibtex would read it; unique without regard to case.
  struct Case {
    const char* key;
    const char* outcome;
  };
  // The cases hold pointers into this string through c_str(), so it must outlive them and stay
  // unchanged.
  const std::string syntax =
      "A citation key is 1 to 100 characters without spaces or any of , { } ( ) \" # % ' = ~ \\.";
  // The cases run in order on one paper, and each accepted key replaces the last. The refused ones
  // that follow must leave the second accepted key in place, which the final query confirms.
  // GARCIA2021TRUST clashes with the first paper's key in all but case.
  const Case cases[] = {
      {"Garcia:2021-trust_b", "ok"},
      {"\xe5\xbc\xa0\xe4\xbc\x9f"
       "2022",
       "ok"},
      {"", syntax.c_str()},
      {"two words", syntax.c_str()},
      {"a,b", syntax.c_str()},
      {"a{b", syntax.c_str()},
      {"per%cent", syntax.c_str()},
      {"GARCIA2021TRUST", "Another paper already has this citation key."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome([&] { setCitationKey(db(), second, c.key); }), c.outcome) << c.key;
  // The key itself is valid, so the refusal can only come from the unknown paper.
  EXPECT_EQ(outcome([&] { setCitationKey(db(), "gone", "fine"); }),
            "A chosen paper is no longer in the local Library.");
  EXPECT_EQ(scalar("SELECT citation_key FROM papers WHERE id = $1", {second}),
            "\xe5\xbc\xa0\xe4\xbc\x9f"
            "2022");
}

TEST_F(CitationsTest, OrganisationsAreToldFromPeople) {
  // The pairs sit close to the boundary: IEEE and Plato are both single words but only the
  // capitals count as an organisation, and a long Chinese name ending in a word for committee is
  // told from a two-character personal name.
  const std::pair<const char*, bool> cases[] = {
      {"CTEX.ORG", true},
      {"IEEE", true},
      {"World Health Organization", true},
      {"OpenAI Team", true},
      {"\xe5\x85\xa8\xe5\x9b\xbd\xe4\xbf\xa1\xe6\x81\xaf\xe4\xb8\x8e\xe6\x96\x87\xe7\x8c\xae\xe6\xa0\x87\xe5"
       "\x87\x86"
       "\xe5\x8c\x96\xe6\x8a\x80\xe6\x9c\xaf\xe5\xa7\x94\xe5\x91\x98\xe4\xbc\x9a",
       true},
      {"Ana Garcia", false},
      {"Jan van der Berg", false},
      {"Grouping, Ana", false},
      {"\xe5\xbc\xa0\xe4\xbc\x9f", false},
      {"Plato", false},
      {"J. R. R. Tolkien", false},
  };
  for (const auto& [name, corporate] : cases) EXPECT_EQ(isCorporateName(name), corporate) << name;
}

TEST_F(CitationsTest, CslJsonCarriesWhatStylesNeed) {
  const auto ids = texLibrary(*this, db());
  const json csl = json::parse(exportAs(ids, CitationFormat::CslJson));
  ASSERT_EQ(csl.size(), ids.size());
  EXPECT_EQ(csl[0]["author"][0], json({{"literal", "CTEX.ORG"}}));
  EXPECT_EQ(csl[2]["author"][0], json({{"literal", "World Health Organization"}}));
  EXPECT_EQ(csl[3]["author"].size(), 4u);
  EXPECT_EQ(csl[3]["type"], "paper-conference");
  EXPECT_EQ(csl[4]["type"], "article-journal");  // the venue says what it is, whatever BibTeX needs
  EXPECT_EQ(csl[4]["container-title"], "Journal of AI");
  // This paper has neither authors nor venue, so its title alone, Latin letters followed by two
  // Chinese characters, is enough to mark it as Chinese.
  EXPECT_EQ(csl[1]["language"], "zh");
  EXPECT_EQ(csl[5]["language"], "zh");
  EXPECT_FALSE(csl[0].contains("language"));
  EXPECT_EQ(csl[5]["volume"], "12");
  // Stored as the number 3 and exported as text.
  EXPECT_EQ(csl[5]["issue"], "3");
  EXPECT_EQ(csl[5]["page"], "1-20");
  // Both members must carry the same key, so a tool reading either one cites the same entry.
  for (const json& item : csl) EXPECT_EQ(item["id"], item["citation-key"]);
}

}  // namespace
}  // namespace quorvel::library::testing
