// Whole imports of a BibTeX, RIS and CSL JSON library with its PDFs into a fresh Library: the same papers
// must come out of each, with exactly the entries' fields, tags, collections, notes and keys; a missing PDF,
// a link out of the folder and a duplicate are listed and make or change no paper.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/bibliography_import/bibliography_import.h"
#include "app/metadata/paper_metadata.h"
#include "tests/library/library_fixture.h"

namespace quorvel::bibimport {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// What the Library must hold for one entry after the import.
struct Expected {
  // The import stores this as the citation key, and expectPaper finds the paper's row by it.
  std::string key;
  std::string title;
  // Names are expected with the given name first: "García, Ana" becomes "Ana García", while "张, 三"
  // becomes "张三" without a space.
  Strings authors;
  // Held as json so that it can be compared directly with the selected column, whatever type that
  // has.
  json year;
  // An empty text here, as in the DOI and the abstract, also matches a null column.
  std::string venue;
  std::string doi;
  std::string abstract;
  Strings tags;         // sorted
  Strings collections;  // sorted
  Strings notes;
};

// The tags are in sorted order, not in the order trust, machines of the sources, because the query
// that reads them back sorts by name.
const Expected kTrust{"garcia2021trust",
                      "Über Vertrauen in Maschinen",
                      {"Ana García", "John Smith"},
                      2021,
                      "Journal of Trust",
                      "10.1234/trust.2021",
                      "We study trust.",
                      {"machines", "trust"},
                      {"Reading group"},
                      {"Read twice."}};
// This entry leaves DOI, abstract, keywords and note out, so it checks that missing fields stay
// empty. It is also the one in two collections.
const Expected kGraph{"li2020graph",
                      "Graph Methods",
                      {"Wei Li"},
                      2020,
                      "Proc. Graphs",
                      "",
                      "",
                      {},
                      {"Graphs", "Reading group"},
                      {}};
// None of the three formats gives this entry a file; its PDF has to be found by the title in the
// file name.
const Expected kSurvey{"zhang2019survey",    "深度学习综述", {"张三", "李四"}, 2019,    "计算机学报", "",
                       "本文综述深度学习。", {"深度学习"},   {"中文文献"},     {"重要"}};

// The same library in each format. @ABS@ stands for the absolute folder of the second paper.
const char* const kBibtex = R"(@string{jt = "Journal of Trust"}
@article{garcia2021trust,
  author = {Garc{\'\i}a, Ana and Smith, John},
  title = {{\"U}ber Vertrauen in Maschinen},
  journal = jt, year = 2021, doi = {10.1234/trust.2021},
  abstract = {We study trust.}, keywords = {trust, machines}, groups = {Reading group},
  note = {Read twice.}, file = {:papers/a.pdf:PDF}
}
@inproceedings{li2020graph, author = {Li, Wei}, title = {Graph Methods}, booktitle = {Proc. Graphs},
  year = {2020}, groups = {Reading group, Graphs}, file = {Full Text:@ABS@/b.pdf:application/pdf}}
@article{zhang2019survey, author = {张, 三 and 李四}, title = {深度学习综述}, journal = {计算机学报}, year = 2019,
  abstract = {本文综述深度学习。}, keywords = {深度学习}, groups = {中文文献}, note = {重要}}
@article{lost2018, author = {Nobody, Ann}, title = {A Lost Paper}, year = 2018, file = {:papers/missing.pdf:PDF}}
@article{escape2017, title = {Climbing Out}, year = 2017, file = {:../outside.pdf:PDF}}
@article{dup2016, title = {Their Title For The Duplicate}, year = 2016, keywords = {dup}, file = {:old/dup.pdf:PDF}}
)";

const char* const kRis = R"(TY  - JOUR
ID  - garcia2021trust
AU  - García, Ana
AU  - Smith, John
TI  - Über Vertrauen in Maschinen
T2  - Journal of Trust
PY  - 2021
DO  - 10.1234/trust.2021
AB  - We study trust.
KW  - trust
KW  - machines
N1  - Read twice.
L1  - papers/a.pdf
ER  - 
TY  - CONF
ID  - li2020graph
AU  - Li, Wei
TI  - Graph Methods
T2  - Proc. Graphs
PY  - 2020
L1  - file://@ABS@/b.pdf
ER  - 
TY  - JOUR
ID  - zhang2019survey
AU  - 张, 三
AU  - 李四
TI  - 深度学习综述
JO  - 计算机学报
PY  - 2019
AB  - 本文综述深度学习。
KW  - 深度学习
N1  - 重要
ER  - 
TY  - JOUR
ID  - lost2018
TI  - A Lost Paper
PY  - 2018
L4  - papers/missing.pdf
ER  - 
TY  - JOUR
ID  - escape2017
TI  - Climbing Out
L1  - ../outside.pdf
ER  - 
TY  - JOUR
ID  - dup2016
TI  - Their Title For The Duplicate
KW  - dup
L1  - old/dup.pdf
ER  - 
)";

// The links come in two shapes, a plain file field and an attachments list with a path. Keywords
// are one text split at commas, and an author may be a single literal name.
const char* const kCslJson = R"([
 {"id": "garcia2021trust", "type": "article-journal", "title": "Über Vertrauen in Maschinen",
  "author": [{"family": "García", "given": "Ana"}, {"family": "Smith", "given": "John"}],
  "issued": {"date-parts": [[2021]]}, "container-title": "Journal of Trust", "DOI": "10.1234/trust.2021",
  "abstract": "We study trust.", "keyword": "trust, machines", "collections": ["Reading group"],
  "note": "Read twice.", "file": "papers/a.pdf"},
 {"id": "li2020graph", "type": "paper-conference", "title": "Graph Methods", "author": [{"family": "Li", "given": "Wei"}],
  "issued": {"date-parts": [[2020]]}, "container-title": "Proc. Graphs", "collections": ["Reading group", "Graphs"],
  "attachments": [{"path": "@ABS@/b.pdf"}]},
 {"id": "zhang2019survey", "title": "深度学习综述", "author": [{"family": "张", "given": "三"}, {"literal": "李四"}],
  "issued": {"date-parts": [[2019]]}, "container-title": "计算机学报", "abstract": "本文综述深度学习。",
  "keyword": "深度学习", "collections": ["中文文献"], "note": "重要"},
 {"id": "lost2018", "title": "A Lost Paper", "issued": {"date-parts": [[2018]]}, "file": "papers/missing.pdf"},
 {"id": "escape2017", "title": "Climbing Out", "file": "../outside.pdf"},
 {"id": "dup2016", "title": "Their Title For The Duplicate", "keyword": "dup", "file": "old/dup.pdf"}
])";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text. Starting again at the same place would not end if
  // the new text contained the old one. The text searched for must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Builds the folder that the three bibliographies describe, plus one paper already in the Library.
// The entries then cover the outcomes: linked, found by name, missing, outside the folder, and
// duplicate.
class MovingIn : public library::testing::LibraryTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines below use its folder and database.
    LibraryTest::SetUp();
    lib_ = folder() / "lib";
    writePdf("lib/papers/a.pdf", {"Vertrauen page one"});
    // This folder lies beside lib, not in it, so the PDF can be reached only through the absolute
    // link that replaces @ABS@.
    writePdf("elsewhere/b.pdf", {"Graph methods body"});
    // No link: found in the tree by the title in its file name.
    writePdf("lib/downloads/张三 - 深度学习综述.pdf", {"Survey body"});
    // The file really exists, so the entry linking ../outside.pdf is turned away for where it lies
    // and not because it is missing.
    writePdf("outside.pdf", {"Outside the folder"});
    const fs::path dup = writePdf("lib/old/dup.pdf", {"Duplicate body"});
    // Importing the file beforehand makes the entry dup2016, which links the same file, a
    // duplicate in each test.
    library::importPdfFiles(db(), {dup.string()});
    // The Library holds just this one paper now, so the query needs no condition. Later tests use
    // the id to tell it from imported papers.
    dupId_ = scalar("SELECT id FROM papers").get<std::string>();
    dupTitle_ = scalar("SELECT title FROM papers").get<std::string>();
  }

  // The absolute folder is known only at run time, so it is filled in when the file is written.
  fs::path writeLibrary(const std::string& name, const char* text) {
    const fs::path path = lib_ / name;
    quorvel::testing::pdf::writeFile(path, replaced(text, "@ABS@", (folder() / "elsewhere").string()));
    return path;
  }

  Strings listOf(const std::string& sql, const std::string& paperId) {
    Strings out;
    // Each row is an object with one selected column, so its first value is the wanted one. The
    // query must select a single text column that is not null, and take the paper's id as $1.
    for (const json& row : db().select(sql, {paperId})) out.push_back(row.begin().value().get<std::string>());
    return out;
  }

  void expectPaper(const Expected& e, const std::string& context) {
    SCOPED_TRACE(context + " / " + e.key);
    const json rows = db().select(
        "SELECT id, title, authors_json, year, venue, doi, abstract, metadata_edited_json FROM papers "
        "WHERE citation_key = $1",
        {e.key});
    // An ASSERT in a helper leaves only the helper: the calling test goes on, but rows[0] is not
    // touched when the paper is missing or its key occurs twice.
    ASSERT_EQ(rows.size(), 1u);
    const json& row = rows[0];
    const std::string id = row["id"];
    EXPECT_EQ(row["title"], e.title);
    // Parsing the stored text first compares the names and their order, not the spacing of the
    // JSON.
    EXPECT_EQ(json::parse(row["authors_json"].get<std::string>()), json(e.authors));
    EXPECT_EQ(row["year"], e.year);
    EXPECT_EQ(row["venue"].is_null() ? "" : row["venue"].get<std::string>(), e.venue);
    EXPECT_EQ(row["doi"].is_null() ? "" : row["doi"].get<std::string>(), e.doi);
    EXPECT_EQ(row["abstract"].is_null() ? "" : row["abstract"].get<std::string>(), e.abstract);
    // The imported title, authors and year must be marked as edited. Only their presence is
    // checked, so the list may name more fields.
    const json edited = json::parse(row["metadata_edited_json"].get<std::string>());
    for (const char* field : {"title", "authors", "year"})
      EXPECT_NE(std::find(edited.begin(), edited.end(), field), edited.end()) << field;
    EXPECT_EQ(listOf("SELECT tags.name FROM paper_tags JOIN tags ON tags.id = tag_id WHERE paper_id = $1 "
                     "ORDER BY tags.name",
                     id),
              e.tags);
    EXPECT_EQ(listOf("SELECT collections.name FROM collection_papers JOIN collections ON collections.id = "
                     "collection_id WHERE paper_id = $1 ORDER BY collections.name",
                     id),
              e.collections);
    EXPECT_EQ(listOf("SELECT content FROM paper_notes WHERE paper_id = $1 ORDER BY content", id), e.notes);
  }

  fs::path lib_;
  std::string dupId_;
  std::string dupTitle_;
};

// The order of the list is kept, so comparisons with the result also check the order in which
// entries were reported.
Strings keysOf(const std::vector<EntryRef>& refs) {
  Strings keys;
  for (const EntryRef& ref : refs) keys.push_back(ref.key);
  return keys;
}

// One loop runs the same expectations over all three formats, so a difference between the readers
// shows up as a failure under the format's name.
TEST_F(MovingIn, EachFormatBringsTheSameLibrary) {
  // RIS has no collections; the other two name them.
  const struct {
    const char* file;
    const char* text;
    const char* format;
    bool collections;
  } formats[] = {
      {"library.bib", kBibtex, "bibtex", true},
      {"library.ris", kRis, "ris", false},
      {"library.json", kCslJson, "csl-json", true},
  };
  for (const auto& f : formats) {
    SCOPED_TRACE(f.format);
    // A fresh Library with only the earlier paper, for each format.
    db().execute("DELETE FROM papers WHERE id <> $1", {dupId_});
    // Collections and tags are cleared as well, since leftovers from the previous format could
    // hide that this one did not create its own.
    db().execute("DELETE FROM collections");
    db().execute("DELETE FROM tags");
    const BibImportSummary summary = importBibliography(db(), writeLibrary(f.file, f.text).string(), {});
    EXPECT_EQ(summary.format, f.format);
    // The six entries divide into three imported, one duplicate and two without a PDF.
    EXPECT_EQ(summary.entries, 6u);
    EXPECT_EQ(summary.imported, 3);
    EXPECT_EQ(summary.duplicates, 1);
    EXPECT_EQ(summary.updated, 0);
    // The outer parentheses are needed because the preprocessor would take the comma between the
    // braces as a new macro argument. Lists of one key do without them.
    EXPECT_EQ(keysOf(summary.withoutPdf), (Strings{"lost2018", "escape2017"}));
    EXPECT_EQ(summary.withoutPdf[0].detail, "file not found: papers/missing.pdf");
    EXPECT_EQ(summary.withoutPdf[1].detail, "outside the bibliography's folder: ../outside.pdf");
    EXPECT_EQ(keysOf(summary.duplicateList), Strings{"dup2016"});
    EXPECT_TRUE(summary.failed.empty());
    EXPECT_TRUE(summary.problems.empty());
    // Three imported papers and the earlier one.
    EXPECT_EQ(count("SELECT count(*) FROM papers"), 4);
    // Each expectation is copied, so that its collections can be cleared for RIS without touching
    // the shared constant.
    for (Expected e : {kTrust, kGraph, kSurvey}) {
      if (!f.collections) e.collections.clear();
      expectPaper(e, f.format);
    }
    // The duplicate is left as the Library had it.
    EXPECT_EQ(scalar("SELECT title FROM papers WHERE id = $1", {dupId_}), dupTitle_);
    // The entry's keyword dup must not have become a tag of the existing paper.
    EXPECT_EQ(count("SELECT count(*) FROM paper_tags WHERE paper_id = $1", {dupId_}), 0);
    EXPECT_TRUE(scalar("SELECT citation_key FROM papers WHERE id = $1", {dupId_}).is_null());
  }
}

TEST_F(MovingIn, FieldsStayWhenThePdfIsReadAgain) {
  importBibliography(db(), writeLibrary("library.bib", kBibtex).string(), {});
  const std::string id =
      scalar("SELECT id FROM papers WHERE citation_key = 'garcia2021trust'").get<std::string>();
  // The PDF's own text is only "Vertrauen page one", so a title or author taken from it would
  // differ from the entry's and fail the check that follows.
  library::extractPaperMetadata(db(), id);
  expectPaper(kTrust, "after reading the PDF again");
}

TEST_F(MovingIn, DuplicatesTakeTheirMetadataOnlyWhenAsked) {
  // A second import of the same file finds every paper already there: nothing changes...
  const fs::path bib = writeLibrary("library.bib", kBibtex);
  importBibliography(db(), bib.string(), {});
  // A local edit makes the difference visible: it has to survive the plain import and give way to
  // the one that takes the file's metadata.
  db().execute("UPDATE papers SET title = 'Changed here' WHERE citation_key = 'li2020graph'");
  const BibImportSummary again = importBibliography(db(), bib.string(), {});
  EXPECT_EQ(again.imported, 0);
  // The three papers of the first import and the one that was there before it.
  EXPECT_EQ(again.duplicates, 4);
  EXPECT_EQ(scalar("SELECT title FROM papers WHERE citation_key = 'li2020graph'"), "Changed here");
  // One note each for garcia2021trust and zhang2019survey; the other entries have none.
  EXPECT_EQ(count("SELECT count(*) FROM paper_notes"), 2);

  // ...unless the researcher takes their metadata; notes and tags are not doubled.
  BibImportOptions take;
  take.takeTheirMetadata = true;
  const BibImportSummary taken = importBibliography(db(), bib.string(), take);
  // All four duplicates are updated, including the earlier paper, which gets the title and the key
  // of dup2016 for the first time.
  EXPECT_EQ(taken.updated, 4);
  EXPECT_EQ(scalar("SELECT title FROM papers WHERE citation_key = 'li2020graph'"), "Graph Methods");
  EXPECT_EQ(scalar("SELECT title FROM papers WHERE id = $1", {dupId_}), "Their Title For The Duplicate");
  EXPECT_EQ(scalar("SELECT citation_key FROM papers WHERE id = $1", {dupId_}), "dup2016");
  EXPECT_EQ(count("SELECT count(*) FROM paper_notes"), 2);
  expectPaper(kTrust, "taken twice");
}

TEST_F(MovingIn, AnEntryWithoutItsPdfIsLinkedByALaterImport) {
  const fs::path bib = writeLibrary("library.bib", kBibtex);
  importBibliography(db(), bib.string(), {});
  // An entry whose PDF is missing leaves no paper behind, so the later import has to create it
  // from the file again.
  EXPECT_EQ(count("SELECT count(*) FROM papers WHERE citation_key = 'lost2018'"), 0);
  // The PDF now lies exactly where the entry's link points.
  writePdf("lib/papers/missing.pdf", {"Found again"});
  const BibImportSummary again = importBibliography(db(), bib.string(), {});
  // Only lost2018 is new; the papers of the first import are duplicates this time.
  EXPECT_EQ(again.imported, 1);
  EXPECT_EQ(keysOf(again.withoutPdf), Strings{"escape2017"});
  expectPaper({"lost2018", "A Lost Paper", {"Ann Nobody"}, 2018, "", "", "", {}, {}, {}}, "linked later");
}

TEST_F(MovingIn, TheSearchOfTheFolderTakesNoLinks) {
  // A link in the tree to a PDF elsewhere is not followed; the entry names no file of its own.
  fs::create_symlink(folder() / "outside.pdf", lib_ / "Climbing Out.pdf");
  // With no file field the import can only search the folder by title, and the symbolic link is
  // the one name that fits.
  const fs::path bib = writeLibrary("links.bib", "@article{escape2017, title = {Climbing Out}, year = 2017}");
  const BibImportSummary summary = importBibliography(db(), bib.string(), {});
  EXPECT_EQ(summary.imported, 0);
  EXPECT_EQ(keysOf(summary.withoutPdf), Strings{"escape2017"});
  // The same name as a real file is found.
  fs::remove(lib_ / "Climbing Out.pdf");
  // A regular file under the very name the link had, so the earlier refusal was about the link and
  // not the name.
  writePdf("lib/Climbing Out.pdf", {"In the folder"});
  EXPECT_EQ(importBibliography(db(), bib.string(), {}).imported, 1);
}

TEST_F(MovingIn, APdfNamedOtherwiseIsFoundByWhatItSaysOfItself) {
  // Neither name says which paper it is: the first page's DOI and title do.
  // A title set large above its body, as a journal sets it.
  std::string page = "BT /F1 20 Tf 72 700 Td (Calibrated Trust in Decision Aids) Tj ET\n";
  // Twenty lines of 10 point text, 14 apart, from 640 down to 374. They give the page a body that
  // the 20 point title stands out from.
  for (int line = 0; line < 20; ++line)
    page += "BT /F1 10 Tf 72 " + std::to_string(640 - 14 * line) + " Td (Body text of the paper, line " +
            std::to_string(line) + ".) Tj ET\n";
  quorvel::testing::pdf::writeFile(lib_ / "downloads" / "fulltext(3).pdf",
                                   quorvel::testing::pdf::simplePdf({page}));
  // The DOI is in small letters here and partly in capitals in the entry, so it must be matched
  // without regard to case. The entry's title is not on the page and cannot help.
  writePdf("lib/downloads/download.pdf", {"Something else entirely doi:10.5555/jtr.2021.045"});
  const fs::path bib = writeLibrary("content.bib", R"(
@article{bytitle, title = {Calibrated Trust in Decision Aids}, year = 2021}
@article{bydoi, title = {A Title Not On The Page}, doi = {10.5555/JTR.2021.045}})");
  const BibImportSummary summary = importBibliography(db(), bib.string(), {});
  EXPECT_EQ(summary.imported, 2);
  // The stored file name shows which PDF each entry was given, so a swap of the two would be
  // noticed even though both were imported.
  EXPECT_EQ(scalar("SELECT paper_files.filename FROM papers JOIN paper_files ON paper_id = papers.id "
                   "WHERE citation_key = 'bytitle'"),
            "fulltext(3).pdf");
  EXPECT_EQ(scalar("SELECT paper_files.filename FROM papers JOIN paper_files ON paper_id = papers.id "
                   "WHERE citation_key = 'bydoi'"),
            "download.pdf");
}

TEST_F(MovingIn, ADoiTheLibraryHasMakesADuplicateWithoutAFile) {
  // The stored DOI is in capitals and the entry's in small letters; they still have to count as
  // the same one.
  db().execute("UPDATE papers SET doi = '10.1234/TRUST.2021' WHERE id = $1", {dupId_});
  const BibImportSummary summary =
      importBibliography(db(), writeLibrary("library.bib", kBibtex).string(), {});
  // The first entry is a duplicate by its DOI, the second by its file. They are listed in the
  // order of the bibliography.
  EXPECT_EQ(keysOf(summary.duplicateList), (Strings{"garcia2021trust", "dup2016"}));
  // The detail of a duplicate is the id of the paper the Library already has.
  EXPECT_EQ(summary.duplicateList[0].detail, dupId_);
  // a.pdf was not imported for it.
  EXPECT_EQ(count("SELECT count(*) FROM paper_files WHERE filename = 'a.pdf'"), 0);
}

TEST_F(MovingIn, RefusedValuesAndTakenKeysAreListed) {
  // The earlier paper takes the key first, so the imported one cannot have it and the key is
  // reported.
  db().execute("UPDATE papers SET citation_key = 'li2020graph' WHERE id = $1", {dupId_});
  // One entry carries a year, a DOI and a keyword that cannot be stored, beside a title and a file
  // that can. The import must drop the bad values one by one and keep the paper.
  const fs::path bib = writeLibrary("odd.bib", R"(
@article{li2020graph, title = {Graph Methods}, year = {3000}, doi = {not a doi}, file = {:papers/a.pdf:PDF},
  keywords = {a keyword far longer than the forty characters a tag may have}})");
  const BibImportSummary summary = importBibliography(db(), bib.string(), {});
  EXPECT_EQ(summary.imported, 1);
  EXPECT_EQ(keysOf(summary.keysTaken), Strings{"li2020graph"});
  Strings refused;
  for (const EntryRef& ref : summary.refused) refused.push_back(ref.detail);
  // Each refusal starts with the field it concerns. The year is not among them: it is left out
  // without a report.
  EXPECT_EQ(refused, (Strings{"doi: A DOI looks like 10.1234/example.",
                              "tag: Tag name must be 40 characters or fewer."}));
  // The fields the Library takes still went in; a year no paper can have is no year.
  EXPECT_EQ(scalar("SELECT title FROM papers WHERE id <> $1", {dupId_}), "Graph Methods");
  EXPECT_TRUE(scalar("SELECT year FROM papers WHERE id <> $1", {dupId_}).is_null());
}

TEST_F(MovingIn, FilesThatAreNotBibliographiesAreRefused) {
  // The file is readable but holds only a comment line, so it passes the path checks and fails on
  // having no entries.
  quorvel::testing::pdf::writeFile(lib_ / "empty.bib", "% nothing here\n");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {"relative.bib", "The bibliography file's path must be absolute."},
      {(lib_ / "absent.bib").string(), "The bibliography file is not a readable file."},
      {lib_.string(), "The bibliography file is not a readable file."},
      {(lib_ / "empty.bib").string(), "The file holds no BibTeX, RIS or CSL JSON entries."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::testing::outcome([&] { importBibliography(db(), c.path, {}); }), c.message) << c.path;
  }
  // Only the paper from SetUp is left, so none of the refused files added one.
  EXPECT_EQ(count("SELECT count(*) FROM papers"), 1);
}

TEST_F(MovingIn, ACancelledImportKeepsWhatItFinished) {
  // A PDF no entry links is opened while the folder is searched: the cancel comes there first.
  writePdf("lib/downloads/unlinked.pdf", {"Nobody links this"});
  CancelFlag cancel;
  // The flag is set before the import starts, so the outcome does not depend on timing.
  cancel.cancel();
  BibImportOptions options;
  // The options hold only the address, so the flag must live until the import has returned.
  options.pdfImport.cancel = &cancel;
  const BibImportSummary summary =
      importBibliography(db(), writeLibrary("library.bib", kBibtex).string(), options);
  EXPECT_TRUE(summary.cancelled);
  EXPECT_EQ(summary.imported, 0);
  // All six entries are reported as without a PDF, even those whose files exist, because the
  // import stopped before linking any. That includes dup2016, which is otherwise a duplicate.
  EXPECT_EQ(summary.withoutPdf.size(), 6u);
  EXPECT_EQ(count("SELECT count(*) FROM papers"), 1);
}

}  // namespace
}  // namespace quorvel::bibimport
