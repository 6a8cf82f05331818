#include "db/chinese_script.h"

#include <opencc.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/utf8.h"

namespace quorvel::db {
namespace {

constexpr const char* kTraditionalToSimplified = "t2s.json";

// The converter, loaded once; null when OpenCC's dictionaries cannot be read (then nothing is folded, as
// the index was before). Converting reads the dictionaries only, so one converter serves every thread.
const opencc::SimpleConverter* converter() {
  static const std::unique_ptr<const opencc::SimpleConverter> loaded =
      []() -> std::unique_ptr<const opencc::SimpleConverter> {
    try {
      return std::make_unique<const opencc::SimpleConverter>(kTraditionalToSimplified);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return loaded.get();
}

std::optional<std::string> converted(std::string_view text) {
  const opencc::SimpleConverter* simple = converter();
  if (simple == nullptr) return std::nullopt;
  try {
    return simple->Convert(text.data(), text.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The code points of UTF-8 text, or nullopt when some of it is malformed.
std::optional<std::vector<std::string>> characters(std::string_view text) {
  std::vector<std::string> found;
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (!c.valid) return std::nullopt;
    found.emplace_back(text.substr(c.offset, c.length));
  }
  return found;
}

// A character folded on its own: one code point, or the character itself. Kept per thread, as a Library
// uses a few thousand characters.
const std::string& foldedAlone(std::string_view character) {
  thread_local std::unordered_map<std::string, std::string> folded;
  const std::string key(character);
  if (const auto found = folded.find(key); found != folded.end()) return found->second;
  std::string result = key;
  if (const auto text = converted(character)) {
    if (const auto chars = characters(*text); chars && chars->size() == 1) result = chars->front();
  }
  return folded.emplace(key, std::move(result)).first->second;
}

bool hasHan(std::string_view text) {
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (isHanCharacter(c.codePoint)) return true;
  }
  return false;
}

}  // namespace

std::vector<FoldedCharacter> foldToSimplified(std::string_view run, const std::vector<std::size_t>& starts) {
  std::vector<FoldedCharacter> folded;
  folded.reserve(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : run.size();
    const std::string_view character = run.substr(starts[k], end - starts[k]);
    const std::string& alone = foldedAlone(character);
    folded.push_back({alone, alone});
  }
  if (starts.size() < 2 || !hasHan(run)) return folded;
  const auto whole = converted(run);
  if (!whole) return folded;
  const auto chars = characters(*whole);
  if (!chars || chars->size() != starts.size()) return folded;
  for (std::size_t k = 0; k < starts.size(); ++k) folded[k].inContext = (*chars)[k];
  return folded;
}

std::string foldedChineseText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t runStart = std::string_view::npos;
  std::vector<std::size_t> starts;
  auto flush = [&](std::size_t end) {
    if (runStart == std::string_view::npos) return;
    for (const FoldedCharacter& c : foldToSimplified(text.substr(runStart, end - runStart), starts))
      out += c.inContext;
    runStart = std::string_view::npos;
    starts.clear();
  };
  for (const Utf8Char& c : Utf8Chars(text)) {
    if (c.valid && isHanCharacter(c.codePoint)) {
      if (runStart == std::string_view::npos) runStart = c.offset;
      starts.push_back(c.offset - runStart);
      continue;
    }
    flush(c.offset);
    out.append(text.substr(c.offset, c.length));
  }
  flush(text.size());
  return out;
}

}  // namespace quorvel::db
