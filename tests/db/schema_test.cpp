// What the schema itself guarantees, case by case on a freshly migrated database: delete actions, CHECKs,
// unique indexes and the triggers that keep the full-text index in step with the pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "db/database.h"
#include "db_test_support.h"

namespace quorvel::db {
namespace {

using testing::firstMigrations;
using ::testing::HasSubstr;
using testing::TempFolder;

// Rows every case starts from: two papers, a project, a card with one evidence item, and one row of each
// intelligence table that points at the paper and the evidence.
constexpr const char* kSeed[] = {
    "INSERT INTO papers (id, title, doi) VALUES ('p1', 'Trust in AI', '10.1/ABC'), ('p2', 'Second', NULL)",
    "INSERT INTO projects (id, title) VALUES ('j1', 'Project')",
    "INSERT INTO research_cards (id, paper_id) VALUES ('c1', 'p1')",
    "INSERT INTO evidence_items (id, paper_id, research_card_id, field_key, claim) VALUES ('e1', 'p1', 'c1', "
    "'f', 'c')",
    "INSERT INTO theories (id, canonical_name) VALUES ('t1', 'Trust Theory')",
    "INSERT INTO paper_theories (paper_id, theory_id, evidence_id) VALUES ('p1', 't1', 'e1')",
    "INSERT INTO variables (id, canonical_name) VALUES ('v1', 'Trust'), ('v2', 'Use')",
    "INSERT INTO paper_variables (id, paper_id, variable_id, evidence_id) VALUES ('pv1', 'p1', 'v1', 'e1')",
    "INSERT INTO methods (id, canonical_name) VALUES ('m1', 'Survey')",
    "INSERT INTO paper_methods (id, paper_id, method_id, evidence_id) VALUES ('pm1', 'p1', 'm1', 'e1')",
    "INSERT INTO contexts (id, kind, canonical_name) VALUES ('x1', 'country', 'Norway')",
    "INSERT INTO paper_contexts (id, paper_id, context_id, evidence_id) VALUES ('px1', 'p1', 'x1', 'e1')",
    "INSERT INTO relationships (id, paper_id, from_variable_id, to_variable_id, relationship_type, "
    "evidence_id) "
    "VALUES ('r1', 'p1', 'v1', 'v2', 'direct', 'e1')",
    "INSERT INTO findings (id, paper_id, statement, evidence_id) VALUES ('fd1', 'p1', 'Holds', 'e1')",
    "INSERT INTO gaps (id, project_id, title, gap_type, description) VALUES ('g1', 'j1', 'Gap', 'theory', "
    "'d')",
    "INSERT INTO gap_evidence (gap_id, evidence_id) VALUES ('g1', 'e1')",
};

// Cases are written as positional lists, so the order of these members is fixed by the table
// below. The last two have defaults and may be left out when the outcome of the act statement says
// enough. The pointers refer to string literals, so copying a case copies no text apart from the
// vector of pointers.
struct SchemaCase {
  const char* name;
  std::vector<const char*> arrange;  // statements that must succeed first
  const char* act;                   // the statement under test
  // Written without the "error returned from database: " prefix, which the test body puts in front
  // before it compares. With nullptr, an exception from the act statement fails the case.
  const char* failure;               // part of its error, or nullptr when it must succeed
  // Runs after the act statement. Left at nullptr it skips both the query and the comparison of
  // the full-text index with the pages, so a case that should cover the index needs a check even
  // when the count itself is simple.
  const char* check = nullptr;       // a query whose single row holds "n"
  // Read only when there is a check, so the default 0 has no meaning for cases that stop at
  // success or failure.
  std::int64_t expected = 0;
};

// SQLite's extended codes hold the primary code 19 (constraint) in the low byte and the kind above
// it: 3 * 256 + 19 = 787. Matching the number as well as the words is what tells this refusal from
// a restrict action, whose message is the same but whose code is 7 * 256 + 19 = 1811.
constexpr char kForeignKey[] = "(code: 787) FOREIGN KEY constraint failed";
// A restrict action is enforced as a trigger-style constraint, hence its own extended code.
constexpr char kRestrict[] = "(code: 1811) FOREIGN KEY constraint failed";
// 1 * 256 + 19. The text stops before the name of the constraint, so a match shows that some CHECK
// refused the row but not which one. A case must therefore break a single rule and keep the rest
// of its row valid.
constexpr char kCheck[] = "(code: 275) CHECK constraint failed";
// 8 * 256 + 19, the code for a unique index or UNIQUE constraint. A repeated primary key has the
// same words but code 1555, so an insert that reuses an id by mistake does not pass for the
// refusal under test. That is why the refused rows bring ids of their own.
constexpr char kUnique[] = "(code: 2067) UNIQUE constraint failed";
// 5 * 256 + 19. SQLite appends the table and column after this text, and the substring match
// ignores them.
constexpr char kNotNull[] = "(code: 1299) NOT NULL constraint failed";

// Each case starts from the seed rows alone and sees nothing of the others. Combined checks are
// built so that one number covers several facts. Deleting project j1 must give 2: no links, no
// notes, no gaps, and both seeded papers. Clearing evidence e1 must give 6, one row in each of six
// tables. Where a check multiplies the first count by 10, the digits keep the two apart: 10 means
// the new word is found once and the old one not at all, while a stale index would give 1 or 11.
const SchemaCase kCases[] = {
    // Delete actions.
    {"paper in a project cannot be deleted",
     {"INSERT INTO project_papers (project_id, paper_id) VALUES ('j1', 'p1')"},
     "DELETE FROM papers WHERE id = 'p1'",
     kRestrict},
    {"theory still used cannot be deleted", {}, "DELETE FROM theories WHERE id = 't1'", kRestrict},
    {"variable still used cannot be deleted", {}, "DELETE FROM variables WHERE id = 'v2'", kRestrict},
    {"method still used cannot be deleted", {}, "DELETE FROM methods WHERE id = 'm1'", kRestrict},
    {"context still used cannot be deleted", {}, "DELETE FROM contexts WHERE id = 'x1'", kRestrict},
    {"deleting a project removes its papers links and notes",
     {"INSERT INTO project_papers (project_id, paper_id) VALUES ('j1', 'p1')",
      "INSERT INTO project_notes (id, project_id, content) VALUES ('n1', 'j1', 'x')"},
     "DELETE FROM projects WHERE id = 'j1'",
     nullptr,
     "SELECT (SELECT count(*) FROM project_papers) + (SELECT count(*) FROM project_notes) + "
     "(SELECT count(*) FROM gaps) + (SELECT count(*) FROM papers) AS n",
     2},
    {"deleting an evidence item clears every reference to it",
     {},
     "DELETE FROM evidence_items WHERE id = 'e1'",
     nullptr,
     "SELECT (SELECT count(*) FROM paper_theories WHERE evidence_id IS NULL) + "
     "(SELECT count(*) FROM paper_variables WHERE evidence_id IS NULL) + "
     "(SELECT count(*) FROM paper_methods WHERE evidence_id IS NULL) + "
     "(SELECT count(*) FROM paper_contexts WHERE evidence_id IS NULL) + "
     "(SELECT count(*) FROM relationships WHERE evidence_id IS NULL) + "
     "(SELECT count(*) FROM findings WHERE evidence_id IS NULL) AS n",
     6},
    {"deleting an evidence item deletes its gap links",
     {},
     "DELETE FROM evidence_items WHERE id = 'e1'",
     nullptr,
     "SELECT count(*) AS n FROM gap_evidence",
     0},
    {"deleting a card deletes its evidence",
     {},
     "DELETE FROM research_cards WHERE id = 'c1'",
     nullptr,
     "SELECT count(*) AS n FROM evidence_items",
     0},
    {"deleting a paper removes everything that hangs on it",
     {"INSERT INTO paper_files (id, paper_id, path, filename) VALUES ('f1', 'p1', '/a.pdf', 'a.pdf')",
      "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'text')",
      "INSERT INTO paper_notes (id, paper_id, content) VALUES ('n1', 'p1', 'x')",
      "INSERT INTO tags (id, name) VALUES ('tg1', 'AI')",
      "INSERT INTO paper_tags (paper_id, tag_id) VALUES ('p1', 'tg1')",
      "INSERT INTO collections (id, name) VALUES ('co1', 'C')",
      "INSERT INTO collection_papers (collection_id, paper_id) VALUES ('co1', 'p1')",
      "DELETE FROM paper_theories", "DELETE FROM paper_variables", "DELETE FROM paper_methods",
      "DELETE FROM paper_contexts", "DELETE FROM relationships"},
     "DELETE FROM papers WHERE id = 'p1'",
     nullptr,
     "SELECT (SELECT count(*) FROM paper_files) + (SELECT count(*) FROM paper_pages) + "
     "(SELECT count(*) FROM paper_notes) + (SELECT count(*) FROM paper_tags) + "
     "(SELECT count(*) FROM collection_papers) + (SELECT count(*) FROM research_cards) + "
     "(SELECT count(*) FROM evidence_items) + (SELECT count(*) FROM findings) + "
     "(SELECT count(*) FROM gap_evidence) AS n",
     0},
    {"a reference to a missing paper is refused",
     {},
     "INSERT INTO paper_notes (id, paper_id, content) VALUES ('n1', 'nope', 'x')",
     kForeignKey},

    // CHECK constraints.
    {"evidence confidence above 1",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, confidence) VALUES ('e2', 'p1', 'f', 'c', "
     "1.5)",
     kCheck},
    {"evidence confidence below 0",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, confidence) VALUES ('e2', 'p1', 'f', 'c', "
     "-0.1)",
     kCheck},
    {"evidence confidence at the bounds",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, confidence) VALUES ('e2', 'p1', 'f', 'c', "
     "0), "
     "('e3', 'p1', 'f', 'c', 1)",
     nullptr},
    {"evidence on page 0",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, page_number) VALUES ('e2', 'p1', 'f', 'c', "
     "0)",
     kCheck},
    {"evidence with negative start",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, start_offset) VALUES ('e2', 'p1', 'f', "
     "'c', -1)",
     kCheck},
    {"evidence ending before its start",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, start_offset, end_offset) "
     "VALUES ('e2', 'p1', 'f', 'c', 5, 4)",
     kCheck},
    {"evidence with an unknown verification status",
     {},
     "INSERT INTO evidence_items (id, paper_id, field_key, claim, verification_status) "
     "VALUES ('e2', 'p1', 'f', 'c', 'maybe')",
     kCheck},
    {"reading status outside its values",
     {},
     "UPDATE papers SET reading_status = 'Read' WHERE id = 'p1'",
     kCheck},
    {"favorite must be 0 or 1", {}, "UPDATE papers SET favorite = 2 WHERE id = 'p1'", kCheck},
    {"page number must be positive",
     {},
     "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 0, 'x')",
     kCheck},
    {"file extraction status from migration 3",
     {},
     "INSERT INTO paper_files (id, paper_id, path, filename, extraction_status) "
     "VALUES ('f1', 'p1', '/a.pdf', 'a.pdf', 'done')",
     kCheck},
    {"file OCR status from migration 3",
     {},
     "INSERT INTO paper_files (id, paper_id, path, filename, ocr_status) VALUES ('f1', 'p1', '/a.pdf', "
     "'a.pdf', 'x')",
     kCheck},
    {"password protection is 0 or 1",
     {},
     "INSERT INTO paper_files (id, paper_id, path, filename, password_protected) VALUES ('f1', 'p1', "
     "'/a.pdf', 'a.pdf', 2)",
     kCheck},
    {"job progress above 1",
     {},
     "INSERT INTO analysis_jobs (id, job_type, progress) VALUES ('a1', 'x', 1.01)",
     kCheck},
    {"paper title is required", {}, "INSERT INTO papers (id, title) VALUES ('p3', NULL)", kNotNull},

    // Unique rules.
    {"collections differing only in case at the top level",
     {"INSERT INTO collections (id, name) VALUES ('a', 'Methods')"},
     "INSERT INTO collections (id, name, kind) VALUES ('b', 'methods', 'folder')",
     kUnique},
    {"collections differing only in case under different parents",
     {"INSERT INTO collections (id, name) VALUES ('top1', 'One'), ('top2', 'Two')",
      "INSERT INTO collections (id, parent_id, name) VALUES ('a', 'top1', 'Methods')"},
     "INSERT INTO collections (id, parent_id, name) VALUES ('b', 'top2', 'methods')",
     nullptr},
    {"collections differing only in case under one parent",
     {"INSERT INTO collections (id, name) VALUES ('top1', 'One')",
      "INSERT INTO collections (id, parent_id, name) VALUES ('a', 'top1', 'Methods')"},
     "INSERT INTO collections (id, parent_id, name) VALUES ('b', 'top1', 'METHODS')",
     kUnique},
    {"tags differing only in case",
     {"INSERT INTO tags (id, name) VALUES ('a', 'AI')"},
     "INSERT INTO tags (id, name) VALUES ('b', 'ai')",
     kUnique},
    {"DOIs differing only in case",
     {},
     "INSERT INTO papers (id, title, doi) VALUES ('p3', 'x', '10.1/abc')",
     kUnique},
    {"missing, empty and blank DOIs",
     {},
     "INSERT INTO papers (id, title, doi) VALUES ('p3', 'x', NULL), ('p4', 'x', ''), ('p5', 'x', ''), "
     "('p6', 'x', '  '), ('p7', 'x', '  ')",
     nullptr},
    {"the same sha256 twice",
     {"INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ('f1', 'p1', '/a.pdf', 'a', "
      "'ab12')"},
     "INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ('f2', 'p2', '/b.pdf', 'b', "
     "'ab12')",
     kUnique},
    {"sha256 compared with case",
     {"INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ('f1', 'p1', '/a.pdf', 'a', "
      "'ab12')"},
     "INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ('f2', 'p2', '/b.pdf', 'b', "
     "'AB12')",
     nullptr},
    {"empty sha256 values",
     {},
     "INSERT INTO paper_files (id, paper_id, path, filename, sha256) VALUES ('f1', 'p1', '/a.pdf', 'a', ''), "
     "('f2', 'p2', '/b.pdf', 'b', ' ')",
     nullptr},
    {"the same path twice",
     {"INSERT INTO paper_files (id, paper_id, path, filename) VALUES ('f1', 'p1', '/a.pdf', 'a')"},
     "INSERT INTO paper_files (id, paper_id, path, filename) VALUES ('f2', 'p2', '/a.pdf', 'a')",
     kUnique},
    {"a second current card for a paper",
     {},
     "INSERT INTO research_cards (id, paper_id, version) VALUES ('c2', 'p1', 2)",
     kUnique},
    {"earlier card versions beside the current one",
     {},
     "INSERT INTO research_cards (id, paper_id, version, is_current) VALUES ('c2', 'p1', 2, 0), ('c3', 'p1', "
     "3, 0)",
     nullptr,
     "SELECT count(*) AS n FROM research_cards WHERE paper_id = 'p1'",
     3},
    {"two cards with the same version",
     {},
     "INSERT INTO research_cards (id, paper_id, version, is_current) VALUES ('c2', 'p1', 1, 0)",
     kUnique},
    {"the same job fingerprint twice",
     {"INSERT INTO analysis_jobs (id, job_type, request_fingerprint) VALUES ('a', 'x', 'f')"},
     "INSERT INTO analysis_jobs (id, job_type, request_fingerprint) VALUES ('b', 'x', 'f')",
     kUnique},

    // The scope rule of models.
    {"existing model without a paper",
     {},
     "INSERT INTO models (id, project_id, name, scope) VALUES ('md', 'j1', 'M', 'existing')",
     kCheck},
    {"proposed model without a project",
     {},
     "INSERT INTO models (id, paper_id, name, scope) VALUES ('md', 'p1', 'M', 'proposed')",
     kCheck},
    {"models with their owner",
     {},
     "INSERT INTO models (id, paper_id, project_id, name, scope, strategy) VALUES ('md1', 'p1', NULL, 'M', "
     "'existing', "
     "NULL), ('md2', NULL, 'j1', 'M', 'proposed', 'balanced')",
     nullptr},
    {"model with an unknown strategy",
     {},
     "INSERT INTO models (id, paper_id, name, scope, strategy) VALUES ('md', 'p1', 'M', 'existing', 'bold')",
     kCheck},

    // The full-text index follows the pages.
    {"a new page is findable",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'Café "
      "culture')"},
     "SELECT 1",
     nullptr,
     "SELECT count(*) AS n FROM paper_text_fts WHERE paper_text_fts MATCH 'cafe' AND rowid = "
     "(SELECT rowid FROM paper_pages WHERE id = 'pg1') AND paper_id = 'p1' AND page_number = 1 "
     "AND title = 'Trust in AI'",
     1},
    {"renaming a paper renames its index rows",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'a'), "
      "('pg2', 'p1', 2, 'b')"},
     "UPDATE papers SET title = 'Distrust' WHERE id = 'p1'",
     nullptr,
     "SELECT count(*) AS n FROM paper_text_fts WHERE paper_text_fts MATCH 'title:distrust'",
     2},
    {"changing a page's text replaces its index row",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'old "
      "words')"},
     "UPDATE paper_pages SET text_content = 'new words' WHERE id = 'pg1'",
     nullptr,
     "SELECT (SELECT count(*) FROM paper_text_fts WHERE paper_text_fts MATCH 'new') * 10 + "
     "(SELECT count(*) FROM paper_text_fts WHERE paper_text_fts MATCH 'old') AS n",
     10},
    {"deleting a paper removes its index rows",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p2', 1, 'words')"},
     "DELETE FROM papers WHERE id = 'p2'",
     nullptr,
     "SELECT count(*) AS n FROM paper_text_fts WHERE paper_text_fts MATCH 'words'",
     0},
    {"deleting a page removes its index row only",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'one'), "
      "('pg2', 'p1', 2, 'two')"},
     "DELETE FROM paper_pages WHERE id = 'pg1'",
     nullptr,
     "SELECT (SELECT count(*) FROM paper_text_fts WHERE paper_text_fts MATCH 'one') * 10 + "
     "(SELECT count(*) FROM paper_text_fts WHERE paper_text_fts MATCH 'two') AS n",
     1},
    {"a change that leaves the title alone touches no index row",
     {"INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('pg1', 'p1', 1, 'kept')"},
     "UPDATE papers SET title = 'Trust in AI', favorite = 1 WHERE id = 'p1'",
     nullptr,
     "SELECT count(*) AS n FROM paper_text_fts WHERE paper_text_fts MATCH 'title:trust AND kept'",
     1},
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SchemaCase& c, std::ostream* out) {
  *out << c.name;
}

// Runs one SchemaCase against its own database file. The suite builds a migrated and seeded
// template once, freshCopy() clones it into the folder of the current case, and the test body
// works on that clone. Changes made by a case therefore cannot reach the template or another case,
// and the order of the cases does not matter.
class SchemaBehaviour : public ::testing::TestWithParam<SchemaCase> {
 protected:
  // Migrating once and copying the file for each case keeps the table of cases fast.
  static void SetUpTestSuite() {
    // The folder has to exist before the database is opened in it, and it must outlive this
    // function because every case copies from it.
    template_ = std::make_unique<TempFolder>();
    // A local on purpose: the connection closes when this function returns, so no case copies the
    // template while it is still open here.
    auto database = Database::open(template_->databaseFile());
    // The seed runs in array order with foreign keys enforced, so a parent row has to stand before
    // the rows that name it. The last statement, for example, needs both gap g1 and evidence e1.
    // An exception here fails the set-up of the whole suite.
    for (const char* statement : kSeed) database->execute(statement);
    // Moves what is still in the write-ahead log into the main database file and empties the log.
    // freshCopy() copies the main file alone, so without this step rows that were still in the log
    // could be missing from the copies.
    database->execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  // Destroys the folder object once the last case is done instead of leaving it to the destruction
  // of static objects at program exit.
  static void TearDownTestSuite() { template_.reset(); }

  // Call this at most once per case: copy_file() without options throws when the target already
  // exists. The caller owns the connection and should let it go before the fixture is destroyed,
  // as the folder with the file is a member of the fixture. A local in the test body does that.
  std::unique_ptr<Database> freshCopy() {
    // copy_file() does not create missing directories, and the clone is made before any
    // Database::open() on this folder. When the directory is already there, the call does nothing.
    std::filesystem::create_directories(folder_.databaseFile().parent_path());
    std::filesystem::copy_file(template_->databaseFile(), folder_.databaseFile());
    // The clone already holds the schema and the seed rows, which is what saves each case the full
    // migration.
    return Database::open(folder_.databaseFile());
  }

  // Shared by all cases of the suite and only read once set-up is done. Being inline, it needs no
  // separate definition outside the class.
  static inline std::unique_ptr<TempFolder> template_;
  TempFolder folder_;
};

// Takes a case through its stages: arrange, act, then the optional check. The check also runs
// after an expected failure, where it would show that the refused statement left the data as it
// was.
TEST_P(SchemaBehaviour, Holds) {
  const SchemaCase& c = GetParam();
  auto database = freshCopy();
  for (const char* statement : c.arrange) {
    // Fatal, because an act statement on a half-arranged database could fail or succeed for the
    // wrong reason. The statement is streamed into the message since one case may arrange several.
    ASSERT_NO_THROW(database->execute(statement)) << statement;
  }
  if (c.failure != nullptr) {
    // A try block rather than EXPECT_THROW, because the text of the error has to be examined too.
    // An exception of a type other than BareError is not caught here and reaches the test
    // framework, which reports the case as failed.
    try {
      database->execute(c.act);
      // Reached when the statement was accepted although the case expects a refusal. FAIL()
      // returns from the test body, so the check below is skipped.
      FAIL() << "expected a failure containing " << c.failure;
    } catch (const BareError& error) {
      // For a CHECK case the text looked for is "error returned from database: (code: 275) CHECK
      // constraint failed". A substring match leaves room for the constraint or column names that
      // follow.
      EXPECT_THAT(error.what(), HasSubstr(std::string("error returned from database: ") + c.failure));
    }
  } else {
    // Not fatal, so after an unexpected error the check still runs and its count helps to show
    // what state the database is in.
    EXPECT_NO_THROW(database->execute(c.act));
  }
  if (c.check != nullptr) {
    // at() throws when the query gives no row or has no column called n, so a check that is
    // written wrongly fails the case instead of comparing against nothing.
    EXPECT_EQ(database->select(c.check).at(0).at("n"), c.expected);
    // Done for each case with a check, including those not about searching. Deletes that cascade
    // down to the pages are thereby also tested for leaving the index in step.
    testing::expectIndexMatchesPageText(*database);
  }
}

// Creates one test per entry of kCases. The lambda turns the readable case name into a test name,
// for which the framework accepts letters, digits and underscores and requires uniqueness within
// the suite. "favorite must be 0 or 1" becomes "favorite_must_be_0_or_1".
INSTANTIATE_TEST_SUITE_P(Cases, SchemaBehaviour, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    // Each byte is replaced on its own, so two case names that differ only in spaces or
    // punctuation would end up the same and be rejected as duplicates. The cast is needed because
    // isalnum() is undefined for negative values, which a plain char may hold for bytes outside
    // ASCII.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Every table, view, index and trigger of a migrated database, by name. An object missing, renamed or added
// without a line here fails, even when another change keeps the totals the same.
constexpr const char* kTables[] = {"analysis_jobs",
                                   "app_settings",
                                   "bibliography_bindings",
                                   "bibliography_changes",
                                   "collection_papers",
                                   "collections",
                                   "contexts",
                                   "conversation_messages",
                                   "conversations",
                                   "evidence_items",
                                   "findings",
                                   "gap_evidence",
                                   "gaps",
                                   "library_undo",
                                   "methods",
                                   "model_edges",
                                   "model_nodes",
                                   "model_versions",
                                   "models",
                                   "paper_contexts",
                                   "paper_files",
                                   "paper_methods",
                                   "paper_notes",
                                   "paper_pages",
                                   "paper_tags",
                                   "paper_text_fts",
                                   "paper_text_vocab",
                                   "paper_theories",
                                   "paper_variables",
                                   "papers",
                                   "project_notes",
                                   "project_papers",
                                   "projects",
                                   "relationships",
                                   "research_card_merges",
                                   "research_cards",
                                   "saved_searches",
                                   "search_word_changes",
                                   "search_word_pages",
                                   "search_words",
                                   "tags",
                                   "theories",
                                   "theory_aliases",
                                   "variable_aliases",
                                   "variables",
                                   "watched_files",
                                   "watched_folders"};

// What the test expects of one index. The test reads the table, key columns and uniqueness back
// from SQLite, so a change to any of them in a migration has to be made here as well.
struct NamedIndex {
  const char* name;
  const char* table;
  const char* columns;  // key columns in order; "<expr>" for an expression
  bool unique;
  // What it is for: for a unique index the behaviour cases above show the refusal; for the others a query
  // whose plan must go through it.
  const char* query;
};

// Keep the entries sorted by name in byte order: the names are compared as a list with a query
// that sorts them that way. An underscore sorts before a letter, so collection_papers_paper_idx
// comes before collections_parent_name_casefold_unique. An entry added in the wrong place fails
// the test even though the index exists.
const NamedIndex kIndexes[] = {
    {"analysis_jobs_fingerprint_unique", "analysis_jobs", "request_fingerprint", true, nullptr},
    {"analysis_jobs_status_idx", "analysis_jobs", "status,created_at", false,
     "SELECT id FROM analysis_jobs WHERE status = 'queued' ORDER BY created_at"},
    {"bibliography_bindings_collection_unique", "bibliography_bindings", "<expr>", true, nullptr},
    {"collection_papers_paper_idx", "collection_papers", "paper_id", false,
     "SELECT collection_id FROM collection_papers WHERE paper_id = 'p1'"},
    {"collections_parent_name_casefold_unique", "collections", "<expr>,<expr>", true, nullptr},
    {"conversation_messages_order_idx", "conversation_messages", "conversation_id,created_at", false,
     "SELECT id FROM conversation_messages WHERE conversation_id = 'c' ORDER BY created_at"},
    {"evidence_card_idx", "evidence_items", "research_card_id", false,
     "SELECT id FROM evidence_items WHERE research_card_id = 'c1'"},
    {"evidence_paper_field_idx", "evidence_items", "paper_id,field_key", false,
     "SELECT id FROM evidence_items WHERE paper_id = 'p1' AND field_key = 'f'"},
    {"findings_paper_outcome_idx", "findings", "paper_id,outcome", false,
     "SELECT id FROM findings WHERE paper_id = 'p1' AND outcome = 'supported'"},
    {"gaps_project_idx", "gaps", "project_id,status,gap_type", false,
     "SELECT id FROM gaps WHERE project_id = 'j1' AND status = 'open'"},
    {"gaps_rule_key_unique", "gaps", "project_id,rule_key", true, nullptr},
    {"model_edges_version_idx", "model_edges", "model_version_id", false,
     "SELECT id FROM model_edges WHERE model_version_id = 'v'"},
    {"model_nodes_version_idx", "model_nodes", "model_version_id", false,
     "SELECT id FROM model_nodes WHERE model_version_id = 'v'"},
    {"models_paper_idx", "models", "paper_id,scope", false, "SELECT id FROM models WHERE paper_id = 'p1'"},
    {"models_project_idx", "models", "project_id,scope", false,
     "SELECT id FROM models WHERE project_id = 'j1'"},
    {"paper_files_paper_idx", "paper_files", "paper_id", false,
     "SELECT path FROM paper_files WHERE paper_id = 'p1'"},
    {"paper_files_sha256_unique", "paper_files", "sha256", true, nullptr},
    {"paper_notes_paper_idx", "paper_notes", "paper_id,page_number", false,
     "SELECT content FROM paper_notes WHERE paper_id = 'p1' ORDER BY page_number"},
    {"paper_pages_paper_idx", "paper_pages", "paper_id,page_number", false,
     "SELECT text_content FROM paper_pages WHERE paper_id = 'p1' ORDER BY page_number"},
    {"paper_tags_tag_idx", "paper_tags", "tag_id", false,
     "SELECT paper_id FROM paper_tags WHERE tag_id = 't'"},
    {"paper_variables_variable_idx", "paper_variables", "variable_id,role", false,
     "SELECT paper_id FROM paper_variables WHERE variable_id = 'v1'"},
    {"papers_citation_key_unique", "papers", "<expr>", true, nullptr},
    {"papers_doi_unique", "papers", "<expr>", true, nullptr},
    {"papers_metadata_unread_idx", "papers", "created_at", false,
     "SELECT id FROM papers WHERE metadata_read_at IS NULL ORDER BY created_at LIMIT 10"},
    {"papers_recency_idx", "papers", "<expr>", false,
     "SELECT id FROM papers ORDER BY COALESCE(last_opened_at, last_analyzed_at, created_at) DESC LIMIT 10"},
    {"papers_recent_idx", "papers", "last_opened_at,last_analyzed_at", false,
     "SELECT id FROM papers ORDER BY last_opened_at DESC, last_analyzed_at DESC LIMIT 10"},
    {"papers_year_idx", "papers", "year", false, "SELECT id FROM papers ORDER BY year DESC LIMIT 10"},
    {"project_notes_project_idx", "project_notes", "project_id,updated_at", false,
     "SELECT id FROM project_notes WHERE project_id = 'j1' ORDER BY updated_at DESC"},
    {"project_papers_paper_idx", "project_papers", "paper_id", false,
     "SELECT project_id FROM project_papers WHERE paper_id = 'p1'"},
    {"relationships_pair_idx", "relationships", "from_variable_id,to_variable_id,relationship_type", false,
     "SELECT id FROM relationships WHERE from_variable_id = 'v1' AND to_variable_id = 'v2'"},
    {"relationships_paper_idx", "relationships", "paper_id", false,
     "SELECT id FROM relationships WHERE paper_id = 'p1'"},
    {"research_cards_current_unique", "research_cards", "paper_id", true, nullptr},
};

// The triggers that keep the full-text index in step, and those that count the changes a bound bibliography
// file may show: each by name, table and the event it answers. Their effect is checked by the behaviour
// cases (expectIndexMatchesPageText) and by tests/bibliography.
const std::pair<const char*, const char*> kTriggers[] = {
    {"bibliography_binding_added", "AFTER INSERT ON bibliography_bindings"},
    {"bibliography_member_added", "AFTER INSERT ON collection_papers"},
    {"bibliography_member_removed", "AFTER DELETE ON collection_papers"},
    {"bibliography_paper_added", "AFTER INSERT ON papers"},
    {"bibliography_paper_fields", "AFTER UPDATE OF title, authors_json, year, venue, doi, abstract"},
    {"bibliography_paper_removed", "AFTER DELETE ON papers"},
    {"paper_pages_fts_delete", "AFTER DELETE ON paper_pages"},
    {"paper_pages_fts_insert", "AFTER INSERT ON paper_pages"},
    {"paper_pages_fts_update", "AFTER UPDATE OF paper_id, page_number, text_content ON paper_pages"},
    {"papers_fts_delete", "BEFORE DELETE ON papers"},
    {"papers_fts_search_text_update", "AFTER UPDATE OF metadata_search_text ON papers"},
    {"papers_fts_title_update", "AFTER UPDATE OF title ON papers"},
    {"search_words_metadata_update", "AFTER UPDATE OF metadata_search_text ON papers"},
    {"search_words_page_delete", "AFTER DELETE ON paper_pages"},
    {"search_words_page_update", "AFTER UPDATE OF paper_id, page_number, text_content ON paper_pages"},
    {"search_words_title_update", "AFTER UPDATE OF title ON papers"},
};

// Lists the schema objects of one type, leaving out what SQLite and the migration bookkeeping
// create for themselves. In LIKE an underscore stands for exactly one character, so
// 'paper_text_fts_%' drops the helper tables of the full-text index, which have a suffix, but
// keeps paper_text_fts itself, as kTables expects. Indexes that SQLite makes for a UNIQUE or
// PRIMARY KEY clause have no sql text and drop out too.
std::vector<std::string> namesOf(Database& database, const std::string& type) {
  std::vector<std::string> names;
  // The sort is part of the contract with the callers, which compare the result element by element
  // with arrays sorted by name.
  for (const Json& row : database.select(
           "SELECT name FROM sqlite_master WHERE type = $1 AND name NOT LIKE 'sqlite_%' AND name NOT LIKE "
           "'paper_text_fts_%' AND name <> '_schema_migrations' AND sql IS NOT NULL ORDER BY name",
           {type})) {
    names.push_back(row.at("name"));
  }
  return names;
}

// Compares whole lists of names first, so that an extra object fails as surely as a missing one,
// and then looks into each index and trigger. The details matter because an object could keep its
// name while its columns or its event change.
TEST(Schema, HasEveryTableIndexAndTriggerByName) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  EXPECT_EQ(namesOf(*database, "table"), std::vector<std::string>(std::begin(kTables), std::end(kTables)));
  // The single view is spelled out here instead of in an array of its own; a second view has to be
  // added to this list.
  EXPECT_EQ(namesOf(*database, "view"), std::vector<std::string>{"paper_text_source"});

  std::vector<std::string> indexNames;
  for (const NamedIndex& index : kIndexes) indexNames.push_back(index.name);
  // Not fatal, so the loop below still runs and reports what is wrong with each index it can find.
  EXPECT_EQ(namesOf(*database, "index"), indexNames);
  for (const NamedIndex& index : kIndexes) {
    // Adds the name of the index to every failure in this round of the loop, since the
    // expectations below do not print it themselves.
    SCOPED_TRACE(index.name);
    // Reads one index back in the form of NamedIndex. The key = 1 filter drops the extra rowid
    // column that SQLite lists after the key columns. An expression has no column name, so its
    // null becomes "<expr>": the index over two expressions on collections reads back as
    // "<expr>,<expr>". The inner query sorts by seqno to have the columns joined in key order, and
    // the word unique is quoted because it is an SQL keyword.
    const Json found = database->select(
        "SELECT m.tbl_name AS tbl, (SELECT \"unique\" FROM pragma_index_list(m.tbl_name) l WHERE l.name = "
        "m.name) "
        "AS uniq, (SELECT group_concat(coalesce(x.name, '<expr>'), ',') FROM (SELECT name FROM "
        "pragma_index_xinfo(m.name) WHERE key = 1 ORDER BY seqno) x) AS columns FROM sqlite_master m "
        "WHERE m.type = 'index' AND m.name = $1",
        {index.name});
    // The lines below use found[0], so an index that is missing ends the whole test here and not
    // just this round.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].at("tbl"), index.table);
    EXPECT_EQ(found[0].at("columns"), index.columns);
    // SQLite reports uniqueness as 1 or 0, which the comparison turns into the bool kept in the
    // table.
    EXPECT_EQ(found[0].at("uniq").get<int>() == 1, index.unique);
    if (index.query != nullptr) {
      // A plan can have several steps, such as a search followed by a sort, so the step texts are
      // joined and searched as one.
      std::string plan;
      // EXPLAIN QUERY PLAN returns the chosen plan without running the query, so the made-up ids
      // in these queries need no matching rows.
      for (const Json& step : database->select(std::string("EXPLAIN QUERY PLAN ") + index.query)) {
        plan += step.at("detail").get<std::string>() + "\n";
      }
      // Starting the search text at "INDEX " accepts both "USING INDEX name" and "USING COVERING
      // INDEX name". What matters is that the planner picks this index, not whether it also has to
      // read the table. The query is printed on failure because it is the other half of the
      // pairing.
      EXPECT_THAT(plan, HasSubstr(std::string("INDEX ") + index.name)) << index.query;
    }
  }

  std::vector<std::string> triggerNames;
  for (const auto& [name, event] : kTriggers) triggerNames.push_back(name);
  // As with the indexes, kTriggers has to stay sorted by name for this comparison to hold.
  EXPECT_EQ(namesOf(*database, "trigger"), triggerNames);
  for (const auto& [name, event] : kTriggers) {
    const Json found =
        database->select("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = $1", {name});
    ASSERT_EQ(found.size(), 1u) << name;
    // The event is looked for literally in the stored text of the trigger, so the order of the
    // columns, the spacing and the letter case all count. Adding a column to an UPDATE OF list in
    // a migration means changing the entry in kTriggers too.
    EXPECT_THAT(found[0].at("sql").get<std::string>(), HasSubstr(event)) << name;
  }
}

// Pins details that a list of names cannot show: the tokenizer of the full-text table, before and
// after the later migrations, and the definitions of the newer columns of paper_files.
TEST(Schema, FullTextTableAndFileColumns) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  EXPECT_THAT(database->select("SELECT sql FROM sqlite_master WHERE name = 'paper_text_fts'")[0]["sql"]
                  .get<std::string>(),
              HasSubstr("tokenize = 'quorvel_cjk remove_diacritics 2'"));
  {
    // With just the first three migrations applied, the same table must still have the unicode61
    // tokenizer. The switch to quorvel_cjk therefore has to come from a later migration; editing
    // the early one instead would fail here. The folder is separate so that the fully migrated
    // database above is not involved.
    TempFolder shippedFirst;
    auto before = Database::open(shippedFirst.databaseFile(), firstMigrations(3));
    EXPECT_THAT(before->select("SELECT sql FROM sqlite_master WHERE name = 'paper_text_fts'")[0]["sql"]
                    .get<std::string>(),
                HasSubstr("tokenize = 'unicode61 remove_diacritics 2'"));
  }
  // cid counts columns from 0, so this leaves out the first eleven and returns those from position
  // 11 on, in the order in which they stand in the table. The name notnull is quoted because it is
  // an SQL keyword.
  const Json columns = database->select(
      "SELECT name, dflt_value, \"notnull\" AS required FROM "
      "pragma_table_info('paper_files') WHERE cid >= 11 ORDER BY cid");
  // dflt_value is the SQL text of the default and not its value. A text default therefore keeps
  // its single quotes, the number 0 arrives as the string "0", and null means that no default was
  // declared. The arrays are compared whole, so a column appended to the table needs a line here.
  EXPECT_EQ(columns, Json::parse(R"([
    {"name": "extraction_status", "dflt_value": "'pending'", "required": 1},
    {"name": "page_count", "dflt_value": null, "required": 0},
    {"name": "extraction_error", "dflt_value": null, "required": 0},
    {"name": "extracted_at", "dflt_value": null, "required": 0},
    {"name": "ocr_status", "dflt_value": "'not_required'", "required": 1},
    {"name": "ocr_pages_json", "dflt_value": "'[]'", "required": 1},
    {"name": "relinked_automatically_at", "dflt_value": null, "required": 0},
    {"name": "password_protected", "dflt_value": "0", "required": 1},
    {"name": "text_index_consented_at", "dflt_value": null, "required": 0}])"));
}

// Papers and pages indexed before the metadata columns existed stay found, and the index stays in step, once
// the names, venue and DOI join the first page's index row.
TEST(Schema, MetadataSearchTextJoinsAnIndexBuiltBefore) {
  // Declared outside the inner block because both connections use the same file, one after the
  // other.
  TempFolder folder;
  {
    // Builds a database as it stands after five migrations and fills it. The block closes this
    // connection before the file is opened again, so the remaining migrations meet existing pages
    // and an index that already has rows.
    auto before = Database::open(folder.databaseFile(), firstMigrations(5));
    before->execute("INSERT INTO papers (id, title) VALUES ('p1', 'Trust in aids')");
    before->execute(
        "INSERT INTO paper_pages (id, paper_id, page_number, text_content) VALUES ('a', 'p1', 1, 'first "
        "page'), "
        "('b', 'p1', 2, 'second page')");
  }
  // Opening the file with the full set of migrations upgrades it in place, with the paper and its
  // two pages already there.
  auto database = Database::open(folder.databaseFile());
  // Returns the page numbers of the matching index rows in ascending order. The query names no
  // column, so a word is found whether it stands in the title, the page text or the metadata.
  const auto pagesMatching = [&](const char* query) {
    return database->select("SELECT page_number FROM paper_text_fts WHERE paper_text_fts MATCH $1 ORDER BY 1",
                            {query});
  };
  // Neither page text contains the word, so both hits come from the title, which is repeated in
  // the index row of each page. This is the proof that rows indexed before the upgrade are still
  // found.
  EXPECT_EQ(pagesMatching("trust"), Json::parse(R"([{"page_number": 1}, {"page_number": 2}])"));
  database->execute("UPDATE papers SET metadata_search_text = 'Ana García 10.1000/xyz' WHERE id = 'p1'");
  // The metadata goes into the row of the first page alone, hence one hit where the title gives
  // two. The search is typed without the accent and must still find García.
  EXPECT_EQ(pagesMatching("garcia"), Json::parse(R"([{"page_number": 1}])"));
  // The inner double quotes make this a phrase. Without them the full-text query syntax would not
  // accept the dot and the slash in a DOI.
  EXPECT_EQ(pagesMatching("\"10.1000/xyz\""), Json::parse(R"([{"page_number": 1}])"));
  testing::expectIndexMatchesPageText(*database);
  // Sets both columns in one statement, so the title trigger and the metadata trigger both answer
  // the same update. The index has to end up right after the two have run, with no words left from
  // either old value.
  database->execute(
      "UPDATE papers SET title = 'Reliance', metadata_search_text = 'Wei Zhang' WHERE id = 'p1'");
  // An empty result is an empty array, not null. The old name must be gone, or the paper would
  // still be found under an author it no longer has.
  EXPECT_EQ(pagesMatching("garcia"), Json::array());
  EXPECT_EQ(pagesMatching("zhang"), Json::parse(R"([{"page_number": 1}])"));
  EXPECT_EQ(pagesMatching("reliance"), Json::parse(R"([{"page_number": 1}, {"page_number": 2}])"));
  // Removes the very page whose index row carries the metadata, the case in which the remaining
  // page and the index could most easily drift apart. The comparison that follows checks the whole
  // index.
  database->execute("DELETE FROM paper_pages WHERE id = 'a'");
  testing::expectIndexMatchesPageText(*database);
  // The second page still exists at this point, so the delete has to clear its index row as well,
  // through the paper's delete trigger and the cascade to the pages.
  database->execute("DELETE FROM papers WHERE id = 'p1'");
  EXPECT_EQ(pagesMatching("zhang"), Json::array());
  // With the paper and its pages gone, this also catches index rows left without a page, which a
  // search for one particular word could miss.
  testing::expectIndexMatchesPageText(*database);
}

// Inserts a paper with nothing but its id and title, so the other values read back come from the
// schema and not from application code.
TEST(Schema, DefaultsStampTimesInUtcWithMilliseconds) {
  TempFolder folder;
  auto database = Database::open(folder.databaseFile());
  database->execute("INSERT INTO papers (id, title) VALUES ('p1', 'T')");
  const Json row = database->select(
      "SELECT authors_json, citation_metadata_json, reading_status, favorite, created_at "
      "FROM papers")[0];
  // The JSON columns are stored as text, so the default is the two-character string "[]" and not a
  // parsed empty array. The same goes for "{}" in the next check.
  EXPECT_EQ(row["authors_json"], "[]");
  EXPECT_EQ(row["citation_metadata_json"], "{}");
  EXPECT_EQ(row["reading_status"], "to_read");
  EXPECT_EQ(row["favorite"], 0);
  // Checks the shape and not the actual time: 24 characters, with three digits of milliseconds and
  // a closing Z. As every field has a fixed width, sorting these strings also sorts them by time,
  // which queries that order by created_at depend on.
  EXPECT_THAT(row["created_at"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
}

}  // namespace
}  // namespace quorvel::db
