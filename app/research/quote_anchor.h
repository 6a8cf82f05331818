// Where a quoted snippet really stands in a page's stored text. The AI quotes pages from memory of what it
// was sent: its offsets may be off, and its copy may differ from the page in white space, ligatures (ﬁ, ﬂ),
// typographic quotes and dashes, invisible characters or a word split at a line end. A quote is only ever
// anchored where the page holds the same characters under those equivalences, never on a guess.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::research {

// A stretch of stored page text: UTF-16 positions (end exclusive) and the page's own characters there.
struct QuoteAnchor {
  std::size_t startOffset = 0;
  std::size_t endOffset = 0;
  std::string text;

  bool operator==(const QuoteAnchor&) const = default;
};

// Finds `quote` in `pageText`: first exactly at the given UTF-16 offsets, then anywhere on the page with
// white space runs, ligatures, quotes, dashes, invisible characters and line-end hyphenation evened out on
// both sides. Of several places the one nearest `hintStart` wins (the first without a hint). A quote that
// is blank after evening out is never found. Never fails; nothing found is nullopt.
std::optional<QuoteAnchor> locateQuote(std::string_view pageText, std::string_view quote,
                                       std::optional<std::size_t> hintStart = std::nullopt,
                                       std::optional<std::size_t> hintEnd = std::nullopt);

}  // namespace quorvel::research
