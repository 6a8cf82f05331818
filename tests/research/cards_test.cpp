// Research Cards and reader evidence on a real database: the checks that come before every write, their
// boundaries in UTF-16 code units, and the orderings the card view and the reader rely on.
#include "app/research/cards.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/errors.h"
#include "db/storage_errors.h"
#include "research_fixture.h"

namespace quorvel::research {
namespace {

using testing::ResearchDatabaseTest;

// Joins whole copies of a possibly multi-byte piece, so the result holds piece.size() * times
// bytes; zero times gives an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Turns an outcome into text, so accepted and refused calls can be compared in the same way. Only
// AppError is caught: any other exception type escapes and fails the test instead of passing as a
// message.
std::string messageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error.what();
  }
  return "no error";
}

class CardsTest : public ResearchDatabaseTest {
 protected:
  void SetUp() override {
    ResearchDatabaseTest::SetUp();
    addPaper("p1");
    addPaper("p2");
  }
};

TEST_F(CardsTest, LoadingACardThatNeverExistedGivesThePlaceholderAndWritesNothing) {
  // A card without an id is a default built in memory. The row count at the end shows that reading
  // does not insert it.
  const ResearchCard card = loadCurrentCard(*database, "p1");
  EXPECT_FALSE(card.id.has_value());
  EXPECT_EQ(card.version, 1);
  EXPECT_EQ(card.extractionStatus, "pending");
  EXPECT_EQ(card.sourceScope, "full_text");
  EXPECT_EQ(card.content, Json::object());
  EXPECT_EQ(toJson(card)["updatedAt"], Json());
  EXPECT_EQ(count("SELECT count(*) AS n FROM research_cards"), 0);
}

TEST_F(CardsTest, SavesUpdateTheOneVersionOneCardInPlace) {
  // Both the key and the value carry outer white space; the stored JSON checked at the end of this
  // test has neither, so both are trimmed before the write.
  saveCardField(*database, "p1", "  researchPurpose ", "  Why trust matters \n");
  // Copied before the later saves, so comparing its id with the loaded card shows that they reused
  // the row, and its content shows what the first save alone stored.
  const Json first = cardRow("p1");
  // An empty value is a real value: the field stays in the content as "" and is not removed.
  saveCardField(*database, "p1", "sample", "");
  saveCardField(*database, "p1", "researchPurpose", "Second thoughts");

  EXPECT_EQ(count("SELECT count(*) AS n FROM research_cards WHERE paper_id = 'p1'"), 1);
  const ResearchCard card = loadCurrentCard(*database, "p1");
  EXPECT_EQ(card.id, first.at("id").get<std::string>());
  EXPECT_EQ(card.version, 1);
  EXPECT_EQ(card.extractionStatus, "ready");
  EXPECT_EQ(card.content, (Json{{"researchPurpose", "Second thoughts"}, {"sample", ""}}));
  EXPECT_EQ(first.at("extraction_status"), "ready");
  EXPECT_EQ(db::parseJsonOr(first.at("content_json").get<std::string>(), Json()),
            (Json{{"researchPurpose", "Why trust matters"}}));
}

// A save the database has no room for says so, keeps the card as it was saved before, and goes through once
// there is room.
TEST_F(CardsTest, ASaveOnAFullDiskNamesTheDiskAndKeepsTheSavedCard) {
  saveCardField(*database, "p1", "sample", "412 employees");
  const Json saved = cardRow("p1");
  // SQLite does not lower this limit below the current size of the database, so asking for 1
  // freezes the file at the pages it already has.
  database->execute("PRAGMA max_page_count = 1");  // the writing connection may not grow the file at all
  // 22 characters times 2,000 is 44,000, under the 50,000 limit, so the length check lets it
  // through and the refusal has to come from the storage.
  const std::string findings = repeat("Trust grows with use. ", 2000);
  EXPECT_EQ(messageOf([&] { saveCardField(*database, "p1", "keyFindings", findings); }),
            db::kDiskFullMessage);
  EXPECT_EQ(cardRow("p1"), saved);

  database->execute("PRAGMA max_page_count = 1073741823");
  saveCardField(*database, "p1", "keyFindings", findings);
  // The last repeated piece ends in a space that the save trims, hence one character less than was
  // sent. The earlier sample field must still be there beside the new one.
  EXPECT_EQ(loadCurrentCard(*database, "p1").content,
            (Json{{"sample", "412 employees"}, {"keyFindings", findings.substr(0, findings.size() - 1)}}));
}

// Each save reads and writes the card in one statement: saves of different fields racing each other, and
// a card whose stored text is not an object, lose nothing.
TEST_F(CardsTest, ConcurrentSavesOfDifferentFieldsAllLand) {
  // The row exists beforehand with text that does not parse, so the first save to arrive has to
  // replace it with an object while the others compete for the same row.
  database->execute(
      "INSERT INTO research_cards (id, paper_id, version, is_current, extraction_status, source_scope, "
      "content_json) VALUES ('c1', 'p1', 1, 1, 'pending', 'full_text', 'not json')");
  constexpr int kThreads = 4;
  constexpr int kSaves = 60;
  std::vector<std::thread> savers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before this scope ends.
    savers.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        saveCardField(*database, "p1", "field" + std::to_string(t) + "x" + std::to_string(i),
                      "value " + std::to_string(i));
      }
    });
  }
  // The content may be read only after all savers have finished; destroying a thread that is still
  // joinable would also end the program.
  for (auto& saver : savers) saver.join();
  const Json content = loadCurrentCard(*database, "p1").content;
  // Each thread writes its own keys, 4 * 60 = 240 in total. A save that overwrote another's result
  // would leave fewer, and a leftover of the broken text would not fit the count.
  EXPECT_EQ(content.size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_EQ(content.value("field3x59", ""), "value 59");
}

TEST_F(CardsTest, FieldKeyAndLengthRulesAreCheckedBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::string key;
    std::string value;
    const char* expected;  // nullptr: accepted
  };
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
  // The length limit is exclusive and counts UTF-16 code units before trimming. The padded value
  // is 10 + 49,990 + 10 = 50,010 units and is refused, though its trimmed form would fit. 25,000
  // emoji make 50,000 units and are refused; 24,999 emoji plus one letter make 49,999 and pass,
  // whatever their size in bytes.
  const Case cases[] = {
      {"one letter is too short", "x", "v", "Invalid Research Card field."},
      {"capital first letter", "Research", "v", "Invalid Research Card field."},
      {"digit first", "1abc", "v", "Invalid Research Card field."},
      {"hyphen inside", "key-name", "v", "Invalid Research Card field."},
      {"64 characters", "a" + std::string(63, 'b'), "v", nullptr},
      {"65 characters", "a" + std::string(64, 'b'), "v", "Invalid Research Card field."},
      {"49,999 characters", "keyFindings", std::string(49'999, 'a'), nullptr},
      {"50,000 characters", "keyFindings", std::string(50'000, 'a'),
       "A Research Card field must be under 50,000 characters."},
      {"length counted before trimming", "keyFindings",
       std::string(10, ' ') + std::string(49'990, 'a') + std::string(10, ' '),
       "A Research Card field must be under 50,000 characters."},
      {"characters beyond U+FFFF count twice", "keyFindings", repeat(emoji, 25'000),
       "A Research Card field must be under 50,000 characters."},
      {"49,999 code units with wide characters", "keyFindings", repeat(emoji, 24'999) + "a", nullptr},
  };
  // All cases write to p2, so accepted fields gather in one card and p1 can show that no other
  // paper was touched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = messageOf([&] { saveCardField(*database, "p2", c.key, c.value); });
    if (c.expected == nullptr) {
      EXPECT_EQ(message, "no error");
    } else {
      EXPECT_EQ(message, c.expected);
    }
  }
  // Only accepted saves created the card; the refused ones wrote nothing.
  const Json content = loadCurrentCard(*database, "p2").content;
  // Three cases are accepted but two of them share keyFindings, which leaves that field and the
  // 64-character key.
  EXPECT_EQ(content.size(), 2u);
  EXPECT_EQ(cardRow("p1"), Json());
}

class EvidenceTest : public CardsTest {
 protected:
  // The papers are added by the parent's set-up, so it runs before the pages that belong to them.
  void SetUp() override {
    CardsTest::SetUp();
    // "😀" takes two code units, so "trust" starts at 3 in UTF-16 but at byte 5 in UTF-8.
    putPage("p1", 1, "\xF0\x9F\x98\x80 trust shapes adoption of tools.");
    // Longer than the 10,000 limit on a selection, so an overlong snippet still matches the page
    // and only the length rule can refuse it.
    putPage("p1", 2, std::string(12'000, 'z'));
    putPage("p2", 1, "Another paper's text.");
  }
};

TEST_F(EvidenceTest, ManualEvidenceChecksTheSnippetAgainstTheStoredText) {
  struct Case {
    const char* name;
    int page;
    std::string snippet;
    // Offsets are Json rather than integers so that a case can pass 3.0, which is accepted, or
    // 3.5, which is refused.
    Json start;
    Json end;
    const char* expected;
  };
  // Ranges are half-open: "trust" is units 3 to 8. The byte offsets 5 to 10 would select "ust s"
  // instead. Range 1 to 3 has the emoji's length of two units but begins at its second half, so it
  // cannot match. The page text ends at unit 34, so 40 lies outside it.
  const Case cases[] = {
      {"matches in UTF-16 offsets", 1, "trust", 3, 8, nullptr},
      {"integral float offsets", 1, "trust", 3.0, 8.0, nullptr},
      {"white space only", 1, " \n\t ", 0, 4, "Select some page text before saving Evidence."},
      {"empty", 1, "", 0, 0, "Select some page text before saving Evidence."},
      {"9,999 characters", 2, std::string(9'999, 'z'), 0, 9'999, nullptr},
      {"10,000 characters", 2, std::string(10'000, 'z'), 0, 10'000,
       "A single Evidence selection must be under 10,000 characters."},
      {"negative start", 1, "trust", -1, 4, "The Evidence character offsets are invalid."},
      {"end before start", 1, "trust", 8, 3, "The Evidence character offsets are invalid."},
      {"fractional offset", 1, "trust", 3.5, 8, "The Evidence character offsets are invalid."},
      {"offsets of UTF-8 bytes", 1, "trust", 5, 10,
       "The selected snippet no longer matches the indexed page text."},
      {"inside a surrogate pair", 1, "\xF0\x9F\x98\x80", 1, 3,
       "The selected snippet no longer matches the indexed page text."},
      {"range past the end of the text", 1, "tools.", 28, 40,
       "The selected snippet no longer matches the indexed page text."},
      {"page without stored text", 7, "trust", 0, 5,
       "The selected snippet no longer matches the indexed page text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message =
        messageOf([&] { saveManualEvidence(*database, "p1", c.page, c.snippet, c.start, c.end); });
    EXPECT_EQ(message, c.expected == nullptr ? "no error" : c.expected);
  }
  const Json rows = evidenceRows("p1");
  // The three accepted cases each leave a row, although the first two select the same text: an
  // identical selection is not merged with the earlier one.
  ASSERT_EQ(rows.size(), 3u);
  const Json& first = rows.at(0);
  EXPECT_EQ(first.at("field_key"), "manual_evidence");
  // Saving a selection does not tie it to a card; the link stays null until the item is linked to
  // a field.
  EXPECT_EQ(first.at("research_card_id"), Json());
  EXPECT_EQ(first.at("claim"), "trust");
  EXPECT_EQ(first.at("snippet"), "trust");
  EXPECT_EQ(first.at("start_offset"), 3);
  EXPECT_EQ(first.at("end_offset"), 8);
  EXPECT_EQ(first.at("confidence"), 1.0);
  EXPECT_EQ(first.at("extraction_source"), "user");
  EXPECT_EQ(first.at("fact_kind"), "explicit");
  EXPECT_EQ(first.at("verification_status"), "verified");
}

TEST_F(EvidenceTest, ASelectionIsRefusedOnceThePageTextWasRecaptured) {
  EXPECT_EQ(messageOf([&] { saveManualEvidence(*database, "p1", 1, "trust", 3, 8); }), "no error");
  // "faith" is as long as "trust", so offsets 3 to 8 remain valid and only the comparison with the
  // newly stored text can refuse the selection.
  putPage("p1", 1, "\xF0\x9F\x98\x80 faith shapes adoption of tools.", "h2");
  EXPECT_EQ(messageOf([&] { saveManualEvidence(*database, "p1", 1, "trust", 3, 8); }),
            "The selected snippet no longer matches the indexed page text.");
}

TEST_F(EvidenceTest, ListsOrderByStatusPageAndOffsetAndHideRejectedFromThePage) {
  // The items are saved out of page and offset order, so returning them simply as they were
  // inserted would not give either expected list.
  const std::string onPage2 = saveManualEvidence(*database, "p1", 2, "zzz", 5, 8);
  const std::string late = saveManualEvidence(*database, "p1", 1, "adoption", 16, 24);
  const std::string early = saveManualEvidence(*database, "p1", 1, "trust", 3, 8);
  const std::string rejected = saveManualEvidence(*database, "p1", 1, "shapes", 9, 15);
  const std::string unverified = saveManualEvidence(*database, "p1", 1, "of", 25, 27);
  const std::string edited = saveManualEvidence(*database, "p1", 2, "z", 0, 1);
  setEvidenceStatus(*database, "p1", rejected, "rejected");
  setEvidenceStatus(*database, "p1", unverified, "unverified");
  setEvidenceStatus(*database, "p1", edited, "edited");
  // An AI item without a page sorts first among the unverified ones.
  database->execute(
      "INSERT INTO evidence_items (id, paper_id, field_key, claim, extraction_source, verification_status) "
      "VALUES ('nopage', 'p1', 'sample', 'claim', 'ai', 'unverified')");

  std::vector<std::string> paperOrder;
  for (const Json& item : listPaperEvidence(*database, "p1")) paperOrder.push_back(item.at("id"));
  // Verified items come first, then unverified, with edited and rejected last; inside a status the
  // page decides. Here late (offset 16) precedes early (offset 3), as they were saved: the start
  // offset does not order this list.
  EXPECT_EQ(paperOrder,
            (std::vector<std::string>{late, early, onPage2, "nopage", unverified, edited, rejected}));

  std::vector<std::string> pageOrder;
  for (const Json& item : listPageEvidence(*database, "p1", 1)) pageOrder.push_back(item.at("id"));
  // On a single page the offsets do count: 3, 16, then 25. The rejected item is left out, and the
  // item without a page belongs to no page list.
  EXPECT_EQ(pageOrder, (std::vector<std::string>{early, late, unverified}));

  const Json item = listPageEvidence(*database, "p1", 1).at(0);
  for (const char* key :
       {"id", "paperId", "researchCardId", "fieldKey", "claim", "pageNumber", "snippet", "startOffset",
        "endOffset", "confidence", "extractionSource", "factKind", "verificationStatus"}) {
    // Only the presence of the key is checked, so a field without a value, such as the card id of
    // an unlinked item, must still be written out as null.
    EXPECT_TRUE(item.contains(key)) << key;
  }
}

TEST_F(EvidenceTest, LinkingAndStatusChangesStayWithinThePaper) {
  const std::string mine = saveManualEvidence(*database, "p1", 1, "trust", 3, 8);
  const std::string theirs = saveManualEvidence(*database, "p2", 1, "Another", 0, 7);

  // No card has been saved for p1 in this test, so linking must also create one: the row's card id
  // is compared with it below.
  linkEvidenceToField(*database, "p1", mine, "theories");
  const Json linked = evidenceRows("p1").at(0);
  EXPECT_EQ(linked.at("field_key"), "theories");
  EXPECT_EQ(linked.at("research_card_id"), cardRow("p1").at("id"));
  EXPECT_EQ(linked.at("verification_status"), "verified");

  // The item exists but belongs to p2, so the paper id has to be part of the lookup and not just
  // the item id.
  EXPECT_EQ(messageOf([&] { linkEvidenceToField(*database, "p1", theirs, "theories"); }),
            "The Evidence item could not be linked.");
  EXPECT_EQ(messageOf([&] { setEvidenceStatus(*database, "p1", theirs, "rejected"); }),
            "The Evidence status could not be updated.");
  // The item is p1's own here, which leaves the unknown status as the only reason to refuse; it
  // has a message of its own.
  EXPECT_EQ(messageOf([&] { setEvidenceStatus(*database, "p1", mine, "approved"); }),
            "Invalid Evidence verification status.");
  // The refused calls must also leave the other paper's row as it was, not merely report an error.
  EXPECT_EQ(evidenceRows("p2").at(0).at("field_key"), "manual_evidence");
  EXPECT_EQ(evidenceRows("p2").at(0).at("verification_status"), "verified");
}

}  // namespace
}  // namespace quorvel::research
