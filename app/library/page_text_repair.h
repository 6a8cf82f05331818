// A one-time mend of page text: earlier versions let the reader overwrite indexed text with a renderer text
// that had lost characters (glyphs without a Unicode mapping). Pages the reader wrote are compared with a
// fresh extraction of the verified file, and the richer text goes back into the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/cancellation.h"
#include "db/database.h"
#include "pdf/extraction.h"

namespace quorvel::library {

// The app_settings key that records that the mend has run on this database.
inline constexpr const char* kPageTextRepairSetting = "page_text_repair_done";

struct PageTextRepair {
  bool alreadyDone = false;
  std::size_t papersChecked = 0;  // papers with pages written after their extraction
  std::size_t papersSkipped = 0;  // of those, papers whose file could not be verified or parsed
  std::size_t pagesRestored = 0;
};

// Does nothing when kPageTextRepairSetting is set. Otherwise finds the pages stored after their paper's
// extraction finished, extracts each such paper again (digest verified first), and where the fresh text
// has more content characters and the stored text lacks some of them, stores the fresh text and re-anchors
// the page's evidence in it, one transaction per paper. A paper whose file is gone or changed keeps its
// text. Records the setting at the end. Throws Cancelled when `cancel` is set (nothing recorded, so the
// next start runs it again); database failures throw BareError.
PageTextRepair repairCapturedPageText(db::Database& db, const CancelFlag* cancel = nullptr,
                                      const pdf::ExtractionLimits& limits = {});

// The second one-time mend: pages stored before extraction mended the text of fonts without a usable Unicode
// map (pdf/text_repair.h) hold TeX's ligature codes, spacing accents beside their letters, or glyphs MuPDF
// could not map. Each paper whose stored text holds such characters is extracted once more. The app_settings
// key records where it is: {"upTo", "after", "total", "done"} (file rows up to `upTo`, those up to `after`
// looked at) while it runs, {"finished": true} once it has.
inline constexpr const char* kLostLettersMendSetting = "page_text_lost_letters_mend";

struct LostLettersStep {
  bool finished = false;  // nothing is left to look at; the setting says so
  std::string paperId;    // the paper looked at in this step, if any
  std::size_t pagesMended = 0;
  std::size_t evidenceAnchored = 0;    // evidence of mended pages found again in the mended text
  std::size_t evidenceUnanchored = 0;  // evidence whose quote could not be placed: its offsets are cleared
  bool recognitionAsked = false;       // a page says nothing: the paper now waits for text recognition
  std::int64_t done = 0;               // papers looked at so far, this one included
  std::int64_t remaining = 0;          // papers still to look at
};

// Looks at the next paper of the mend, in one transaction. The paper is extracted again (its digest verified
// first; a file gone or changed keeps its text). A stored page that is the fresh extraction's text before
// the mend, or that the fresh text holds everything of, takes the mended text; any other page (read by text
// recognition or the reader) stays. Evidence on a mended page is placed by its quote: the quote at its
// offsets (or its only occurrence) in the old text is carried through the mend and takes the mended
// quote and offsets; a quote that cannot be placed so keeps its words and loses its offsets, never pointing
// at other text. The paper's metadata is decided again from the mended pages (edited fields stay), and a
// paper with a page that says nothing is asked to be recognised. Throws Cancelled when `cancel` is set (the
// paper is looked at again next time); database failures throw.
LostLettersStep mendNextPaperWithLostLetters(db::Database& db, const CancelFlag* cancel = nullptr,
                                             const pdf::ExtractionLimits& limits = {});

}  // namespace quorvel::library
