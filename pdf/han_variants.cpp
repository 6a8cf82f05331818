/*
 * Counts the Han characters in a text that belong to one Chinese script, by converting each alone
 * through OpenCC and seeing whether it changes.
 */
#include "pdf/han_variants.h"

#include <memory>
#include <mutex>
#include <opencc/SimpleConverter.hpp>

#include "common/errors.h"
#include "common/utf8.h"

namespace quorvel::pdf {
namespace {

// Loaded once per direction; a converter is not documented as safe to share, so each is used under a lock.
struct Tables {
  std::mutex mutex;
  std::unique_ptr<opencc::SimpleConverter> toTraditional;
  std::unique_ptr<opencc::SimpleConverter> toSimplified;
};

Tables& tables() {
  static Tables loaded;
  return loaded;
}

// Ideographs above U+FFFF fall outside both ranges and are not counted.
bool isHan(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

}  // namespace

int oneScriptCharacters(const std::string& text, bool traditional) {
  Tables& all = tables();
  std::lock_guard lock(all.mutex);
  // Converts away from the script asked for: with traditional true, 漢 becomes 汉 and counts, while
  // 人 stays as it is and does not.
  std::unique_ptr<opencc::SimpleConverter>& converter = traditional ? all.toSimplified : all.toTraditional;
  int count = 0;
  try {
    // A load that throws leaves the pointer null, so the next call tries again.
    if (!converter)
      converter = std::make_unique<opencc::SimpleConverter>(traditional ? "t2s.json" : "s2t.json");
    for (const Utf8Char& c : Utf8Chars(text)) {
      if (!isHan(c.codePoint)) continue;
      const std::string character = text.substr(c.offset, c.length);
      if (converter->Convert(character) != character) ++count;
    }
  } catch (const std::exception& error) {
    throw BareError(std::string("The Chinese character tables could not be loaded: ") + error.what());
  }
  return count;
}

}  // namespace quorvel::pdf
