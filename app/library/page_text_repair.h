// A one-time mend of page text: earlier versions let the reader overwrite indexed text with a renderer text
// that had lost characters (glyphs without a Unicode mapping). Pages the reader wrote are compared with a
// fresh extraction of the verified file, and the richer text goes back into the index.
#pragma once

#include <cstddef>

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

}  // namespace quorvel::library
