// MuPDF calls wrapped so that no C++ exception is thrown inside fz_try and every handle is dropped in
// fz_always; a failure comes back as a message and becomes a MupdfError only outside the MuPDF frames. The
// budget is enforced from MuPDF's allocator, the file reads it asks for and the cookie it polls.
#include "pdf/mupdf_document.h"

#include <ft2build.h>
#include FT_FREETYPE_H

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::pdf {

using Clock = std::chrono::steady_clock;

// A phase's time is counted in this thread's processor time, so that whether a page fits does not depend on
// what else the machine is doing; the wall clock only sets a ceiling this many times the phase's time, for
// a thread that waits instead of working.
constexpr int kWallCeilingFactor = 6;

Clock::duration threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) +
                                                     std::chrono::nanoseconds(now.tv_nsec));
}

// What one document may still spend, checked on every allocation and every file read. Single thread: the
// one MuPDF context that uses it.
struct MupdfBudget {
  enum class Trip { None, Time, Memory, Cancel };

  MupdfBudget(std::size_t memoryLimit, const CancelFlag* cancel) : memoryLimit(memoryLimit), cancel(cancel) {}

  // True once the phase must stop. Reads the clocks on every 256th call only: MuPDF allocates thousands of
  // times a millisecond, and reading a thread's processor time is a system call.
  bool spent() {
    if (tripped != Trip::None) return true;
    if (isCancelled(cancel)) {
      trip(Trip::Cancel);
    } else if ((++calls & 255) == 0 && timed && (threadCpuTime() > cpuLimit || Clock::now() > deadline)) {
      trip(Trip::Time);
    }
    return tripped != Trip::None;
  }

  bool allows(std::size_t more) {
    if (spent()) return false;
    if (allocated + more > memoryLimit) {
      trip(Trip::Memory);
      return false;
    }
    return true;
  }

  void trip(Trip why) {
    tripped = why;
    cookie.abort = 1;  // MuPDF's interpreter stops at its next operator
  }

  // The phase may spend the time up to `phaseDeadline` in processor time, and stops at the latest when the
  // wall clock has gone kWallCeilingFactor times as far.
  void startPhase(Clock::time_point phaseDeadline) {
    tripped = Trip::None;
    cookie = fz_cookie{};
    calls = 0;
    timed = phaseDeadline != Clock::time_point::max();
    if (!timed) return;
    const Clock::time_point now = Clock::now();
    const Clock::duration allowed = std::max(phaseDeadline - now, Clock::duration::zero());
    cpuLimit = threadCpuTime() + allowed;
    deadline = allowed < (Clock::time_point::max() - now) / kWallCeilingFactor
                   ? now + allowed * kWallCeilingFactor
                   : Clock::time_point::max();
  }

  // Ends the phase: reports why it was stopped and lifts every limit but the memory limit until the next.
  Trip endPhase() {
    const Trip why = tripped;
    tripped = Trip::None;
    timed = false;
    return why;
  }

  std::size_t memoryLimit;
  const CancelFlag* cancel;
  std::size_t allocated = 0;
  bool timed = false;
  Clock::duration cpuLimit{};                             // on this thread's processor clock
  Clock::time_point deadline = Clock::time_point::max();  // the wall-clock ceiling
  fz_cookie cookie{};                                     // handed to MuPDF while a page is interpreted
  unsigned calls = 0;
  Trip tripped = Trip::None;
};

// A PDF read through a descriptor with positioned reads, one 64 KiB buffer at a time.
struct MupdfFileSource {
  int fd = -1;
  std::int64_t size = 0;
  MupdfBudget* budget = nullptr;
  unsigned char buffer[65536];
};

namespace {

// MuPDF keeps decoded fonts, images and objects in its store; a small store keeps the memory limit about
// the page being read rather than about what is cached.
constexpr std::size_t kStoreLimit = 64 << 20;

void* budgetMalloc(void* user, std::size_t size) {
  auto* budget = static_cast<MupdfBudget*>(user);
  if (!budget->allows(size)) return nullptr;
  void* block = std::malloc(size);
  if (block != nullptr) budget->allocated += malloc_usable_size(block);
  return block;
}

void* budgetRealloc(void* user, void* old, std::size_t size) {
  auto* budget = static_cast<MupdfBudget*>(user);
  const std::size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  if (size > before && !budget->allows(size - before)) return nullptr;
  void* block = std::realloc(old, size);
  if (block != nullptr) budget->allocated = budget->allocated - before + malloc_usable_size(block);
  return block;
}

void budgetFree(void* user, void* block) {
  if (block == nullptr) return;
  static_cast<MupdfBudget*>(user)->allocated -= malloc_usable_size(block);
  std::free(block);
}

int nextFromFile(fz_context* context, fz_stream* stream, std::size_t) {
  auto* source = static_cast<MupdfFileSource*>(stream->state);
  if (source->budget->spent()) fz_throw(context, FZ_ERROR_ABORT, "reading stopped");
  ssize_t n = 0;
  do {
    n = ::pread(source->fd, source->buffer, sizeof source->buffer, stream->pos);
  } while (n < 0 && errno == EINTR);
  if (n < 0) fz_throw(context, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  stream->rp = source->buffer;
  stream->wp = source->buffer + n;
  stream->pos += n;
  if (n == 0) return EOF;
  return *stream->rp++;
}

void seekInFile(fz_context* context, fz_stream* stream, std::int64_t offset, int whence) {
  auto* source = static_cast<MupdfFileSource*>(stream->state);
  std::int64_t target = offset;
  if (whence == SEEK_END) target = source->size + offset;
  if (whence == SEEK_CUR) target = stream->pos - (stream->wp - stream->rp) + offset;
  if (target < 0) fz_throw(context, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
  stream->pos = target;
  stream->rp = stream->wp = source->buffer;
}

void keepSource(fz_context*, void*) {}  // the source belongs to the MupdfDocument

void ignoreMessage(void*, const char*) {}

std::string caughtMessage(fz_context* context) {
  const char* message = fz_caught_message(context);
  return message != nullptr ? message : "unknown MuPDF error";
}

struct BufferDeleter {
  fz_context* context;
  void operator()(fz_buffer* buffer) const { fz_drop_buffer(context, buffer); }
};

// Bytes the page's content streams decompress to, counted up to `limit + 1`. A stream that breaks while
// being read counts as ended there, as it does when MuPDF interprets the page.
std::size_t measureContent(fz_context* context, fz_page* page, std::size_t limit) {
  pdf_page* pdfPage = pdf_page_from_fz_page(context, page);
  if (pdfPage == nullptr) return 0;
  fz_stream* stream = nullptr;
  std::size_t total = 0;
  fz_var(stream);
  fz_var(total);
  fz_try(context) {
    pdf_obj* contents = pdf_page_contents(context, pdfPage);
    if (contents != nullptr) {
      stream = pdf_open_contents_stream(context, pdfPage->doc, contents);
      total = fz_skip(context, stream, limit + 1);
    }
  }
  fz_always(context) {
    fz_drop_stream(context, stream);
  }
  fz_catch(context) {}
  return total;
}

// Loads a page whose content streams decompress to at most `limit` bytes; sets *loaded once the page object
// itself has loaded. Throws the MuPDF way, so call it inside fz_try.
fz_page* loadPageWithin(fz_context* context, fz_document* document, int index, std::size_t limit,
                        bool* loaded) {
  fz_page* page = fz_load_page(context, document, index);
  *loaded = true;
  if (measureContent(context, page, limit) > limit) {
    fz_drop_page(context, page);
    fz_throw(context, FZ_ERROR_GENERIC, "page content exceeds the limit of %zu decompressed bytes", limit);
  }
  return page;
}

struct StextPageDeleter {
  fz_context* context;
  void operator()(fz_stext_page* page) const { fz_drop_stext_page(context, page); }
};

// Fonts without a usable Unicode map (text_repair.h). The mend looks at a page's fonts only when some
// character could change, reads what each font's dictionary says once per document, and applies the result
// to the structured text itself, so that the page text and the layout the metadata is read from agree.

// A font dictionary of a page's resources (or of the forms it draws) and the resources it was found in.
struct FontEntry {
  pdf_obj* dict;
  pdf_obj* resources;
};

// The font dictionaries reachable from `resources` through forms, at most `capacity` of them and `depth`
// forms deep. Only reads, but MuPDF may still throw on a damaged object, hence the fz_try.
int collectFontEntries(fz_context* context, pdf_obj* resources, FontEntry* out, int capacity) {
  constexpr int kMaxResources = 64;
  constexpr int kMaxDepth = 8;
  pdf_obj* stack[kMaxResources];
  int depths[kMaxResources];
  pdf_obj* seen[kMaxResources];
  int seenCount = 0;
  int depth = 0;
  int found = 0;
  fz_var(found);
  fz_var(depth);
  fz_var(seenCount);
  fz_try(context) {
    stack[depth] = resources;
    depths[depth++] = 0;
    while (depth > 0 && found < capacity) {
      pdf_obj* current = stack[--depth];
      const int level = depths[depth];
      if (current == nullptr || seenCount == kMaxResources) continue;
      current = pdf_resolve_indirect(context, current);
      bool known = false;
      for (int i = 0; i < seenCount && !known; ++i) known = seen[i] == current;
      if (known) continue;
      seen[seenCount++] = current;
      pdf_obj* fonts = pdf_dict_get(context, current, PDF_NAME(Font));
      const int fontCount = pdf_dict_len(context, fonts);
      for (int i = 0; i < fontCount && found < capacity; ++i) {
        pdf_obj* dict = pdf_dict_get_val(context, fonts, i);
        if (pdf_is_dict(context, dict)) out[found++] = FontEntry{dict, current};
      }
      if (level >= kMaxDepth) continue;
      pdf_obj* xobjects = pdf_dict_get(context, current, PDF_NAME(XObject));
      const int xobjectCount = pdf_dict_len(context, xobjects);
      for (int i = 0; i < xobjectCount && depth < kMaxResources; ++i) {
        pdf_obj* xobject = pdf_dict_get_val(context, xobjects, i);
        if (!pdf_name_eq(context, pdf_dict_get(context, xobject, PDF_NAME(Subtype)), PDF_NAME(Form)))
          continue;
        pdf_obj* inner = pdf_dict_get(context, xobject, PDF_NAME(Resources));
        if (inner == nullptr) continue;
        stack[depth] = inner;
        depths[depth++] = level + 1;
      }
    }
  }
  fz_catch(context) {}
  return found;
}

pdf_obj* pageResources(fz_context* context, fz_page* page) {
  pdf_page* pdfPage = pdf_page_from_fz_page(context, page);
  if (pdfPage == nullptr) return nullptr;
  pdf_obj* resources = nullptr;
  fz_var(resources);
  fz_try(context) {
    resources = pdf_page_resources(context, pdfPage);
  }
  fz_catch(context) {
    resources = nullptr;
  }
  return resources;
}

// The name MuPDF gives the font it loads from `dict` (fz_font_name), or null for a composite font, whose
// glyphs the mend never concerns.
const char* loadedFontName(fz_context* context, pdf_obj* dict) {
  pdf_obj* subtype = pdf_dict_get(context, dict, PDF_NAME(Subtype));
  if (pdf_name_eq(context, subtype, PDF_NAME(Type0))) return nullptr;
  if (pdf_name_eq(context, subtype, PDF_NAME(Type3))) {
    pdf_obj* name = pdf_dict_get(context, dict, PDF_NAME(Name));
    return pdf_is_name(context, name) ? pdf_to_name(context, name) : "Unnamed-T3";
  }
  return pdf_to_name(context, pdf_dict_get(context, dict, PDF_NAME(BaseFont)));
}

// MuPDF keeps the first 31 bytes of a font's name.
bool sameFontName(const char* loaded, const char* declared) {
  constexpr std::size_t kKept = 31;
  const std::size_t length = std::strlen(loaded);
  return std::strncmp(loaded, declared, kKept) == 0 && (length == kKept || declared[length] == '\0');
}

// The control characters a simple font's ToUnicode map gives for a single code each whose encoding (the
// Unicode MuPDF takes from the glyph names) names a printable character instead. Plain reads only.
void noteControlFixes(pdf_font_desc* desc, FontFacts* facts) {
  if (desc->to_unicode == nullptr) return;
  unsigned char codes[32] = {};
  char32_t fixes[32] = {};
  for (unsigned code = 0; code < 256; ++code) {
    int out[8];
    if (pdf_lookup_cmap_full(desc->to_unicode, code, out) != 1 || out[0] < 0 || out[0] >= 0x20) continue;
    const unsigned control = static_cast<unsigned>(out[0]);
    ++codes[control];
    const char32_t named = code < desc->cid_to_ucs_len ? desc->cid_to_ucs[code] : 0;
    if (named > 0x20 && named != 0x7F && named != 0xFFFD) fixes[control] = named;
  }
  for (unsigned control = 0; control < 32; ++control) {
    if (codes[control] == 1) facts->controlFixes[control] = fixes[control];
  }
}

// Whether `dict` is the font MuPDF drew `font` from: the font it loads for the dictionary, which its store
// still holds after the page was interpreted. When it is and `facts` is given, notes its control fixes.
bool drawnFrom(fz_context* context, pdf_obj* resources, pdf_obj* dict, fz_font* font, FontFacts* facts) {
  bool same = false;
  fz_var(same);
  fz_try(context) {
    pdf_font_desc* desc = pdf_load_font(context, pdf_get_bound_document(context, dict), resources, dict);
    same = desc->font == font;
    if (same && facts != nullptr) noteControlFixes(desc, facts);
    pdf_drop_font(context, desc);
  }
  fz_catch(context) {
    same = false;
  }
  return same;
}

// The glyph named "a" followed by a code in decimal, which MuPDF turns into the character of that number.
int codeOfName(const char* name) {
  if (name[0] != 'a' || name[1] == '\0') return -1;
  int code = 0;
  for (const char* digit = name + 1; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9' || code > 255) return -1;
    code = code * 10 + (*digit - '0');
  }
  return code <= 255 ? code : -1;
}

// The glyph names of `font`'s program (a built-in encoding names its glyphs there), .notdef aside. FreeType
// is MuPDF's, used under its lock.
void programGlyphNames(fz_context* context, fz_font* font, std::vector<std::string>* names) {
  auto* face = static_cast<FT_Face>(fz_font_ft_face(context, font));
  if (face == nullptr) return;
  constexpr FT_Long kMaxGlyphs = 65536;
  fz_lock(context, FZ_LOCK_FREETYPE);
  if (FT_HAS_GLYPH_NAMES(face)) {
    const FT_Long count = std::min(face->num_glyphs, kMaxGlyphs);
    names->reserve(names->size() + static_cast<std::size_t>(std::max<FT_Long>(count, 0)));
    for (FT_Long glyph = 0; glyph < count; ++glyph) {
      char name[64];
      if (FT_Get_Glyph_Name(face, static_cast<FT_UInt>(glyph), name, sizeof name) == 0 && name[0] != '\0' &&
          std::strcmp(name, ".notdef") != 0)
        names->emplace_back(name);
    }
  }
  fz_unlock(context, FZ_LOCK_FREETYPE);
}

// The wide names among a font's glyph names and, when there are any, what MuPDF reads the others as.
void noteWideNames(const std::vector<std::string>& names, FontFacts* facts) {
  for (const std::string& name : names) {
    if (const char32_t wide = wideGlyphName(name)) facts->wideNames.push_back(wide);
  }
  if (facts->wideNames.empty()) return;
  for (const std::string& name : names) {
    if (wideGlyphName(name) == 0)
      facts->otherCharacters.push_back(static_cast<char32_t>(fz_unicode_from_glyph_name(name.c_str())));
  }
}

void readFontFacts(fz_context* context, pdf_obj* dict, fz_font* font, FontFacts* facts) {
  constexpr int kMaxDifferences = 4096;
  std::vector<const char*> names(kMaxDifferences);  // the encoding's names, owned by the dictionary
  std::size_t nameCount = 0;
  fz_var(nameCount);
  fz_try(context) {
    facts->toUnicode = pdf_dict_get(context, dict, PDF_NAME(ToUnicode)) != nullptr;
    pdf_obj* differences =
        pdf_dict_get(context, pdf_dict_get(context, dict, PDF_NAME(Encoding)), PDF_NAME(Differences));
    const int count = std::min(pdf_array_len(context, differences), kMaxDifferences);
    int code = 0;
    for (int i = 0; i < count; ++i) {
      pdf_obj* item = pdf_array_get(context, differences, i);
      if (pdf_is_int(context, item)) {
        code = pdf_to_int(context, item);
        continue;
      }
      if (!pdf_is_name(context, item)) continue;
      const char* name = pdf_to_name(context, item);
      if (code >= 0 && code <= 255 && std::strcmp(name, ".notdef") != 0) {
        const int named = codeOfName(name);
        if (named >= 0) {
          facts->codeNames.set(static_cast<std::size_t>(named));
        } else {
          ++facts->otherNames;
        }
        names[nameCount++] = name;
      }
      ++code;
    }
  }
  fz_catch(context) {}
  if (facts->toUnicode) return;
  std::vector<std::string> glyphNames(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(nameCount));
  programGlyphNames(context, font, &glyphNames);
  noteWideNames(glyphNames, facts);
}

// Extent of a character along its line's direction.
std::pair<float, float> extentAlong(const fz_stext_char* ch, fz_point dir) {
  const auto along = [&](fz_point p) { return p.x * dir.x + p.y * dir.y; };
  const float a = along(ch->quad.ll);
  const float b = along(ch->quad.lr);
  const float c = along(ch->quad.ul);
  const float d = along(ch->quad.ur);
  return {std::min({a, b, c, d}), std::max({a, b, c, d})};
}

std::size_t utf16Units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

void appendRune(std::string& out, int c) {
  char utf8[FZ_UTFMAX];
  out.append(utf8, static_cast<std::size_t>(fz_runetochar(utf8, c)));
}

// Fresh characters for the mend, taken from the page's own pool (freed with it); false when MuPDF has no
// memory left for them.
bool allocateChars(fz_context* context, fz_stext_page* textPage, fz_stext_char** out, std::size_t count) {
  bool allocated = true;
  fz_var(allocated);
  fz_try(context) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = static_cast<fz_stext_char*>(fz_pool_alloc(context, textPage->pool, sizeof(fz_stext_char)));
    }
  }
  fz_catch(context) {
    allocated = false;
  }
  return allocated;
}

// Mends the structured text of `page` in place when some of its fonts have no usable Unicode map. Returns
// false, changing nothing, when no character changes (or when the text MuPDF wrote to `original` is not what
// the mend would start from). On true, *mended holds the page's new text in the layout of `original` and
// *mend the text before with the stretches that changed. Runs no MuPDF call outside a fz_try of its own.
bool mendPageText(fz_context* context, fz_page* page, fz_stext_page* textPage, fz_buffer* original,
                  std::map<int, FontFacts>& factsCache, std::string* mended, TextMend* mend) {
  // The page's fonts: any character may be the low half of a wide glyph name, so none is passed over here.
  std::vector<fz_font*> fonts;
  for (fz_stext_block* block = textPage->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      fz_font* last = nullptr;
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        if (ch->font == nullptr || ch->font == last) continue;
        last = ch->font;
        if (std::find(fonts.begin(), fonts.end(), ch->font) == fonts.end()) fonts.push_back(ch->font);
      }
    }
  }
  if (fonts.empty()) return false;

  pdf_obj* resources = pageResources(context, page);
  if (resources == nullptr) return false;
  constexpr int kMaxFontEntries = 512;
  std::vector<FontEntry> entries(kMaxFontEntries);
  entries.resize(
      static_cast<std::size_t>(collectFontEntries(context, resources, entries.data(), kMaxFontEntries)));

  std::vector<std::pair<fz_font*, FontRepair>> repairs;
  for (fz_font* font : fonts) {
    const char* name = fz_font_name(context, font);
    for (const FontEntry& entry : entries) {
      const char* declared = loadedFontName(context, entry.dict);
      if (declared == nullptr || !sameFontName(name, declared)) continue;
      const int number = pdf_to_num(context, entry.dict);
      const auto cached = number > 0 ? factsCache.find(number) : factsCache.end();
      FontFacts facts;
      if (!drawnFrom(context, entry.resources, entry.dict, font,
                     cached == factsCache.end() ? &facts : nullptr))
        continue;
      if (cached != factsCache.end()) {
        facts = cached->second;
      } else {
        readFontFacts(context, entry.dict, font, &facts);
        if (number > 0) factsCache.emplace(number, facts);
      }
      const FontRepair repair = fontRepairFor(facts);
      if (repair.mends || repair.fixesControls) repairs.emplace_back(font, repair);
      break;
    }
  }
  if (repairs.empty()) return false;
  const auto repairOf = [&](fz_font* font) -> const FontRepair* {
    for (const auto& [known, repair] : repairs) {
      if (known == font) return &repair;
    }
    return nullptr;
  };

  // Every line's mend, in the order of the text.
  std::vector<std::vector<RepairedGlyph>> lineMends;
  std::size_t extraChars = 0;
  bool changed = false;
  for (fz_stext_block* block = textPage->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      bool mendable = false;
      for (fz_stext_char* ch = line->first_char; ch != nullptr && !mendable; ch = ch->next) {
        const FontRepair* repair = repairOf(ch->font);
        const auto c = static_cast<char32_t>(ch->c);
        mendable = repair != nullptr && (mayNeedRepair(c) || wideFixOf(c, *repair) != 0);
      }
      if (!mendable) {
        lineMends.emplace_back();
        continue;
      }
      std::vector<RepairGlyph> glyphs;
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        const auto [start, end] = extentAlong(ch, line->dir);
        glyphs.push_back({static_cast<char32_t>(ch->c), start, end, repairOf(ch->font)});
      }
      lineMends.push_back(repairLine(glyphs));
      for (const RepairedGlyph& glyph : lineMends.back()) {
        if (glyph.text.size() > 1) extraChars += glyph.text.size() - 1;
      }
      changed = changed || !lineMends.back().empty();
    }
  }
  if (!changed) return false;

  // Both texts in the layout fz_new_buffer_from_stext_page writes: a line feed after each line, another
  // after each text block. Positions count UTF-16 code units, as evidence offsets do.
  std::string before;
  std::string after;
  std::vector<MendedStretch> stretches;
  std::size_t beforeUnits = 0;
  std::size_t afterUnits = 0;
  std::size_t lineIndex = 0;
  for (fz_stext_block* block = textPage->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      const std::vector<RepairedGlyph>& lineMend = lineMends[lineIndex++];
      std::size_t i = 0;
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next, ++i) {
        appendRune(before, ch->c);
        const std::size_t units = utf16Units(static_cast<char32_t>(ch->c));
        if (lineMend.empty()) {
          appendRune(after, ch->c);
          beforeUnits += units;
          afterUnits += units;
          continue;
        }
        const RepairedGlyph& glyph = lineMend[i];
        const bool same = glyph.text.size() == 1 && glyph.text[0] == static_cast<char32_t>(ch->c);
        std::size_t textUnits = 0;
        for (char32_t c : glyph.text) {
          appendRune(after, static_cast<int>(c));
          textUnits += utf16Units(c);
        }
        const bool joins =
            glyph.joinsPrevious && !stretches.empty() && stretches.back().originalEnd == beforeUnits;
        if (joins) {
          stretches.back().originalEnd += units;
          stretches.back().mendedEnd += textUnits;
        } else if (!same) {
          stretches.push_back({beforeUnits, beforeUnits + units, afterUnits, afterUnits + textUnits});
        } else if (i + 1 < lineMend.size() && lineMend[i + 1].joinsPrevious) {
          // An unchanged letter that the accent after it joins: one stretch with it.
          stretches.push_back({beforeUnits, beforeUnits + units, afterUnits, afterUnits + textUnits});
        }
        beforeUnits += units;
        afterUnits += textUnits;
      }
      before.push_back('\n');
      after.push_back('\n');
      ++beforeUnits;
      ++afterUnits;
    }
    before.push_back('\n');
    after.push_back('\n');
    ++beforeUnits;
    ++afterUnits;
  }
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(context, original, &data);
  if (std::string_view(reinterpret_cast<const char*>(data), size) != before) return false;

  std::vector<fz_stext_char*> fresh(extraChars);
  if (!allocateChars(context, textPage, fresh.data(), extraChars)) return false;
  std::size_t nextFresh = 0;
  lineIndex = 0;
  for (fz_stext_block* block = textPage->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      const std::vector<RepairedGlyph>& lineMend = lineMends[lineIndex++];
      if (lineMend.empty()) continue;
      fz_stext_char* ch = line->first_char;
      fz_stext_char* tail = nullptr;
      line->first_char = nullptr;
      const auto append = [&](fz_stext_char* item) {
        item->next = nullptr;
        if (tail == nullptr) {
          line->first_char = item;
        } else {
          tail->next = item;
        }
        tail = item;
      };
      for (const RepairedGlyph& glyph : lineMend) {
        fz_stext_char* next = ch->next;
        if (glyph.text.empty()) {
          fz_drop_font(context, ch->font);  // the page drops the fonts of the characters it still holds
        } else {
          // Several characters from one glyph share its box in equal parts.
          const fz_quad box = ch->quad;
          const float parts = static_cast<float>(glyph.text.size());
          const auto lerp = [](fz_point a, fz_point b, float t) {
            return fz_make_point(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
          };
          for (std::size_t k = 0; k < glyph.text.size(); ++k) {
            fz_stext_char* item = ch;
            if (k > 0) {
              item = fresh[nextFresh++];
              *item = *ch;
              item->font = fz_keep_font(context, ch->font);
            }
            item->c = static_cast<int>(glyph.text[k]);
            const float from = static_cast<float>(k) / parts;
            const float to = static_cast<float>(k + 1) / parts;
            item->quad.ll = lerp(box.ll, box.lr, from);
            item->quad.lr = lerp(box.ll, box.lr, to);
            item->quad.ul = lerp(box.ul, box.ur, from);
            item->quad.ur = lerp(box.ul, box.ur, to);
            if (k > 0) item->origin = item->quad.ll;
            append(item);
          }
        }
        ch = next;
      }
      line->last_char = tail;
    }
  }
  *mended = std::move(after);
  mend->original = std::move(before);
  mend->stretches = std::move(stretches);
  return true;
}

// Returns the buffer holding the page's text, or null with *error set and *loaded telling whether the page
// object itself had loaded. When `keep` is given it receives the structured text page (the caller drops it).
// With `factsCache` the text is mended (mendPageText): then *mended and *mend are set when it changed.
fz_buffer* extractText(fz_context* context, fz_document* document, int index, std::size_t limit,
                       fz_cookie* cookie, std::string* error, bool* loaded, fz_stext_page** keep,
                       std::map<int, FontFacts>* factsCache, std::string* mended, TextMend* mend,
                       bool* wasMended) {
  fz_page* page = nullptr;
  fz_stext_page* textPage = nullptr;
  fz_device* device = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(textPage);
  fz_var(device);
  fz_var(buffer);
  *loaded = false;
  fz_try(context) {
    page = loadPageWithin(context, document, index, limit, loaded);
    // What fz_new_stext_page_from_page does, with the cookie that lets the budget stop the interpreter.
    fz_stext_options options{};
    textPage = fz_new_stext_page(context, fz_bound_page(context, page));
    device = fz_new_stext_device(context, textPage, &options);
    fz_run_page_contents(context, page, device, fz_identity, cookie);
    fz_close_device(context, device);
    buffer = fz_new_buffer_from_stext_page(context, textPage);
  }
  fz_always(context) {
    fz_drop_device(context, device);
  }
  fz_catch(context) {
    fz_drop_buffer(context, buffer);
    buffer = nullptr;
    *error = caughtMessage(context);
  }
  // A page the budget stopped is thrown away by the caller; nothing to mend.
  *wasMended = buffer != nullptr && factsCache != nullptr && cookie->abort == 0 &&
               mendPageText(context, page, textPage, buffer, *factsCache, mended, mend);
  fz_drop_page(context, page);
  if (buffer != nullptr && keep != nullptr) {
    *keep = textPage;
  } else {
    fz_drop_stext_page(context, textPage);
  }
  return buffer;
}

bool boldFont(fz_context* context, fz_font* font) {
  if (font == nullptr) return false;
  if (fz_font_is_bold(context, font)) return true;
  // Subset fonts of TeX and office documents often carry the weight only in their name.
  const char* name = fz_font_name(context, font);
  return name != nullptr && (std::strstr(name, "Bold") != nullptr || std::strstr(name, "bold") != nullptr ||
                             std::strstr(name, "Black") != nullptr || std::strstr(name, "Heavy") != nullptr ||
                             std::strstr(name, "Semibold") != nullptr ||
                             std::strstr(name, "CMBX") != nullptr || std::strstr(name, "cmbx") != nullptr);
}

bool italicFont(fz_context* context, fz_font* font) {
  return font != nullptr && fz_font_is_italic(context, font) != 0;
}

// Text a reader never sees: drawn in white, or wholly outside the page (a hyperref colour name, a
// template's hidden marker).
bool hiddenChar(const fz_stext_char* ch, const fz_rect& page) {
  if ((ch->color & 0xFFFFFF) == 0xFFFFFF) return true;
  const fz_rect box = fz_rect_from_quad(ch->quad);
  return box.x1 <= page.x0 || box.x0 >= page.x1 || box.y1 <= page.y0 || box.y0 >= page.y1;
}

bool isSpacingAccent(int c) {
  switch (c) {
    case 0x60:    // `
    case 0xA8:    // ¨
    case 0xAF:    // ¯
    case 0xB4:    // ´
    case 0xB8:    // ¸
    case 0x02C6:  // ˆ
    case 0x02C7:  // ˇ
    case 0x02D8:  // ˘
    case 0x02D9:  // ˙
    case 0x02DA:  // ˚
    case 0x02DB:  // ˛
    case 0x02DC:  // ˜
    case 0x02DD:  // ˝
      return true;
    default:
      return false;
  }
}

// TeX sets an accent over a capital as a glyph moved back over the letter after it, and MuPDF may read the
// move as a word space ("SE ˜NALES"): a space before an accent that sits over the letter right after the
// one before the space is none.
bool spaceBeforeAccent(const fz_stext_char* ch, float previousRight) {
  if (ch->c != ' ' || previousRight < 0) return false;
  const fz_stext_char* accent = ch->next;
  if (accent == nullptr || !isSpacingAccent(accent->c)) return false;
  const fz_stext_char* letter = accent->next;
  if (letter == nullptr || letter->c == ' ') return false;
  const float letterLeft = std::min(letter->quad.ll.x, letter->quad.ul.x);
  const float letterRight = std::max(letter->quad.lr.x, letter->quad.ur.x);
  const float accentMiddle =
      (std::min(accent->quad.ll.x, accent->quad.ul.x) + std::max(accent->quad.lr.x, accent->quad.ur.x)) / 2;
  return accentMiddle >= letterLeft && accentMiddle <= letterRight &&
         letterLeft - previousRight < letter->size * 0.2f;
}

// The lines of a structured text page, each split into runs of one size, weight and font. Runs only plain
// reads of MuPDF's structures, none of which can throw, so it needs no fz_try.
void collectLayout(fz_context* context, fz_stext_page* textPage, int pageNumber, PageLayout* layout) {
  layout->width = textPage->mediabox.x1 - textPage->mediabox.x0;
  layout->height = textPage->mediabox.y1 - textPage->mediabox.y0;
  int blockIndex = 0;
  for (fz_stext_block* block = textPage->first_block; block != nullptr; block = block->next, ++blockIndex) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      if (line->first_char == nullptr) continue;
      LayoutLine out;
      out.pageNumber = pageNumber;
      out.block = blockIndex;
      out.x0 = line->bbox.x0;
      out.y0 = line->bbox.y0;
      out.x1 = line->bbox.x1;
      out.y1 = line->bbox.y1;
      // The baseline of the line's largest characters: markers set above it are raised.
      float largest = 0;
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        if (ch->size > largest) {
          largest = ch->size;
          out.baseline = ch->origin.y;
        }
      }
      float previousRight = -1;
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        if (hiddenChar(ch, textPage->mediabox) || spaceBeforeAccent(ch, previousRight)) continue;
        // Names set in columns may share one line; a gap much wider than a space is kept as two spaces.
        const float left = std::min(ch->quad.ll.x, ch->quad.ul.x);
        const bool wideGap = previousRight >= 0 && ch->c != ' ' && left - previousRight > ch->size * 1.5f;
        if (ch->c != ' ') previousRight = std::max(ch->quad.lr.x, ch->quad.ur.x);
        if (wideGap && !out.spans.empty()) out.spans.back().text += "  ";
        const bool bold = boldFont(context, ch->font);
        const bool italic = italicFont(context, ch->font);
        const bool raised = ch->size < largest * 0.85f && ch->origin.y < out.baseline - largest * 0.15f;
        const char* font = ch->font != nullptr ? fz_font_name(context, ch->font) : "";
        if (out.spans.empty() || std::fabs(out.spans.back().size - ch->size) > 0.05f ||
            out.spans.back().bold != bold || out.spans.back().italic != italic ||
            out.spans.back().raised != raised || out.spans.back().font != font) {
          // A space keeps the style of the run before it, so that words stay whole runs.
          if (ch->c == ' ' && !out.spans.empty()) {
            out.spans.back().text.push_back(' ');
            continue;
          }
          out.spans.push_back(LayoutSpan{{}, ch->size, bold, italic, raised, font, ch->color});
        }
        char utf8[FZ_UTFMAX];
        const int length = fz_runetochar(utf8, ch->c);
        out.spans.back().text.append(utf8, static_cast<std::size_t>(length));
      }
      if (!out.spans.empty()) layout->lines.push_back(std::move(out));
    }
  }
}

struct PixmapDeleter {
  fz_context* context;
  void operator()(fz_pixmap* pixmap) const { fz_drop_pixmap(context, pixmap); }
};

// A device that draws nothing and notes what a page would draw: its images, and whether anything else
// (text, shadings) is painted. Paths are not counted: scanners' PDFs may clip or fill a background.
struct ScanProbe {
  fz_device super;  // first, so MuPDF's device pointer is this struct's
  int images;
  int otherMarks;
  int imageWidth;
  int imageHeight;
  fz_matrix imageMatrix;
};

void probeImage(fz_context*, fz_device* device, fz_image* image, fz_matrix ctm) {
  auto* probe = reinterpret_cast<ScanProbe*>(device);
  ++probe->images;
  probe->imageWidth = image->w;
  probe->imageHeight = image->h;
  probe->imageMatrix = ctm;
}

void probeFillImage(fz_context* context, fz_device* device, fz_image* image, fz_matrix ctm, float,
                    fz_color_params) {
  probeImage(context, device, image, ctm);
}

void probeFillImageMask(fz_context* context, fz_device* device, fz_image* image, fz_matrix ctm,
                        fz_colorspace*, const float*, float, fz_color_params) {
  probeImage(context, device, image, ctm);
}

void probeText(fz_context*, fz_device* device, const fz_text*, fz_matrix, fz_colorspace*, const float*, float,
               fz_color_params) {
  ++reinterpret_cast<ScanProbe*>(device)->otherMarks;
}

void probeStrokeText(fz_context*, fz_device* device, const fz_text*, const fz_stroke_state*, fz_matrix,
                     fz_colorspace*, const float*, float, fz_color_params) {
  ++reinterpret_cast<ScanProbe*>(device)->otherMarks;
}

void probeShade(fz_context*, fz_device* device, fz_shade*, fz_matrix, float, fz_color_params) {
  ++reinterpret_cast<ScanProbe*>(device)->otherMarks;
}

// The resolution of the scanned image that makes up the whole page, or 0 when the page is anything else:
// no image, several, one covering less than three quarters of the page, or one with text or shading drawn
// next to it. Runs the page's content without decoding any image. Throws through MuPDF like
// fz_run_page_contents.
double scanResolution(fz_context* context, fz_page* page, const fz_rect& bounds, fz_cookie* cookie) {
  auto* probe = reinterpret_cast<ScanProbe*>(fz_new_device_of_size(context, sizeof(ScanProbe)));
  probe->super.fill_image = probeFillImage;
  probe->super.fill_image_mask = probeFillImageMask;
  probe->super.fill_text = probeText;
  probe->super.stroke_text = probeStrokeText;
  probe->super.fill_shade = probeShade;
  ScanProbe seen{};
  fz_try(context) {
    fz_run_page_contents(context, page, &probe->super, fz_identity, cookie);
    fz_close_device(context, &probe->super);
    seen = *probe;
  }
  fz_always(context) {
    fz_drop_device(context, &probe->super);
  }
  fz_catch(context) {
    fz_rethrow(context);
  }
  if (seen.images != 1 || seen.otherMarks != 0 || seen.imageWidth <= 0 || seen.imageHeight <= 0) return 0;
  const fz_matrix& m = seen.imageMatrix;
  const double shownWidth = std::hypot(m.a, m.b);  // points the image's width spans
  const double shownHeight = std::hypot(m.c, m.d);
  if (shownWidth < 1 || shownHeight < 1) return 0;
  const fz_rect placed = fz_intersect_rect(fz_transform_rect(fz_unit_rect, m), bounds);
  const double pageArea = static_cast<double>(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0);
  const double covered =
      fz_is_empty_rect(placed) ? 0 : static_cast<double>(placed.x1 - placed.x0) * (placed.y1 - placed.y0);
  if (covered < 0.75 * pageArea) return 0;
  return std::max(seen.imageWidth * 72.0 / shownWidth, seen.imageHeight * 72.0 / shownHeight);
}

// The scale from points to pixels: `dpi`, reduced until the raster fits both pixel caps.
float renderScale(const fz_rect& bounds, const RenderSize& size, double dpi) {
  const double width = bounds.x1 - bounds.x0;
  const double height = bounds.y1 - bounds.y0;
  double scale = dpi / 72.0;
  const double pixels = width * scale * height * scale;
  if (pixels > static_cast<double>(size.maxPixels)) scale *= std::sqrt(size.maxPixels / pixels);
  const double longest = std::max(width, height) * scale;
  if (longest > size.maxSide) scale *= size.maxSide / longest;
  return static_cast<float>(scale);
}

// Returns the page drawn in gray, or null with *error set and *loaded telling whether the page object
// itself had loaded. *scale receives the scale used.
fz_pixmap* renderPage(fz_context* context, fz_document* document, int index, const RenderSize& size,
                      std::size_t limit, fz_cookie* cookie, std::string* error, bool* loaded, float* scale) {
  fz_page* page = nullptr;
  fz_device* device = nullptr;
  fz_pixmap* pixmap = nullptr;
  fz_var(page);
  fz_var(device);
  fz_var(pixmap);
  *loaded = false;
  fz_try(context) {
    page = loadPageWithin(context, document, index, limit, loaded);
    const fz_rect bounds = fz_bound_page(context, page);
    if (!(bounds.x1 - bounds.x0 >= 1 && bounds.y1 - bounds.y0 >= 1)) {
      fz_throw(context, FZ_ERROR_GENERIC, "the page has no area to draw");
    }
    double dpi = size.dpi;
    if (size.atScanResolution) {
      const double scanned = scanResolution(context, page, bounds, cookie);
      if (scanned > 0) dpi = std::clamp<double>(scanned, size.minScanDpi, size.maxScanDpi);
    }
    *scale = renderScale(bounds, size, dpi);
    const fz_matrix transform = fz_scale(*scale, *scale);
    const fz_irect box = fz_round_rect(fz_transform_rect(bounds, transform));
    pixmap = fz_new_pixmap_with_bbox(context, fz_device_gray(context), box, nullptr, 0);
    fz_clear_pixmap_with_value(context, pixmap, 255);
    device = fz_new_draw_device(context, fz_identity, pixmap);
    fz_run_page_contents(context, page, device, transform, cookie);
    fz_close_device(context, device);
  }
  fz_always(context) {
    fz_drop_device(context, device);
    fz_drop_page(context, page);
  }
  fz_catch(context) {
    fz_drop_pixmap(context, pixmap);
    pixmap = nullptr;
    *error = caughtMessage(context);
  }
  return pixmap;
}

// Page object numbers in page-tree order (kids in order, depth first), every node and every page object
// taken at most once, with caps on the nodes held and pages kept. The count the file declares is never
// read: a tree claiming a billion pages yields the pages it really holds. Returns the entries written.
int collectPageObjects(fz_context* context, pdf_document* document, pdf_obj** stack, int stackCapacity,
                       unsigned char* seen, int seenCount, int* pages, int pageCapacity) {
  int found = 0;
  fz_var(found);
  fz_try(context) {
    pdf_obj* root = pdf_dict_get(context, pdf_trailer(context, document), PDF_NAME(Root));
    int depth = 0;
    pdf_obj* top = pdf_dict_get(context, root, PDF_NAME(Pages));
    if (top != nullptr) stack[depth++] = top;
    while (depth > 0 && found < pageCapacity) {
      pdf_obj* node = stack[--depth];
      pdf_obj* type = pdf_dict_get(context, node, PDF_NAME(Type));
      // The same test MuPDF's page lookup uses to tell a page-tree node from a page.
      const bool intermediate = type != nullptr
                                    ? pdf_name_eq(context, type, PDF_NAME(Pages))
                                    : pdf_dict_get(context, node, PDF_NAME(Kids)) != nullptr &&
                                          pdf_dict_get(context, node, PDF_NAME(MediaBox)) == nullptr;
      const int number = pdf_is_indirect(context, node) ? pdf_to_num(context, node) : 0;
      const bool known = number > 0 && number < seenCount;  // an object the cross-reference table holds
      if (known) {
        if (seen[number]) continue;
        seen[number] = 1;
      }
      if (!intermediate) {
        // 0 marks an entry that is no page: missing from the file (a truncated one), not a dictionary, or
        // not an indirect object (which MuPDF could only find again by walking the declared counts).
        pages[found++] = known && pdf_is_dict(context, node) ? number : 0;
        continue;
      }
      if (!known) continue;
      pdf_obj* kids = pdf_dict_get(context, node, PDF_NAME(Kids));
      const int count = pdf_array_len(context, kids);
      for (int i = count - 1; i >= 0 && depth < stackCapacity; --i)
        stack[depth++] = pdf_array_get(context, kids, i);
    }
  }
  fz_catch(context) {}
  return found;
}

// Installs `pages` as the document's page map, in the layout pdf_load_page_tree builds (and
// pdf_drop_page_tree frees): forward by page index, reverse sorted by object number.
bool installPageMap(fz_context* context, pdf_document* document, const int* pages, int count) {
  int* forward = nullptr;
  pdf_rev_page_map* reverse = nullptr;
  fz_var(forward);
  fz_var(reverse);
  fz_try(context) {
    forward = fz_malloc_array(context, count > 0 ? count : 1, int);
    reverse = fz_malloc_array(context, count > 0 ? count : 1, pdf_rev_page_map);
  }
  fz_catch(context) {
    fz_free(context, forward);
    return false;
  }
  for (int i = 0; i < count; ++i) {
    forward[i] = pages[i];
    reverse[i].page = i;
    reverse[i].object = pages[i];
  }
  std::sort(reverse, reverse + count, [](const pdf_rev_page_map& a, const pdf_rev_page_map& b) {
    return a.object != b.object ? a.object < b.object : a.page < b.page;
  });
  document->map_page_count = count;
  document->fwd_page_map = forward;
  document->rev_page_map = reverse;
  document->page_map_nesting = 1;
  return true;
}

fz_stream* openMemoryStream(fz_context* context, std::string_view bytes, std::string* error) {
  fz_stream* stream = nullptr;
  fz_var(stream);
  fz_try(context) {
    stream = fz_open_memory(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  fz_catch(context) {
    *error = caughtMessage(context);
  }
  return stream;
}

fz_stream* openFileStream(fz_context* context, MupdfFileSource* source, std::string* error) {
  fz_stream* stream = nullptr;
  fz_var(stream);
  fz_try(context) {
    stream = fz_new_stream(context, source, nextFromFile, keepSource);
    stream->seek = seekInFile;
  }
  fz_catch(context) {
    *error = caughtMessage(context);
  }
  return stream;
}

// Opens the document and drops the caller's reference to `stream` (the document keeps its own).
fz_document* openPdf(fz_context* context, fz_stream* stream, std::string* error, bool* needsPassword) {
  fz_document* document = nullptr;
  fz_var(document);
  fz_try(context) {
    // Straight to the PDF handler: the content was checked for "%PDF-", and no other format is wanted.
    pdf_document* pdf = pdf_open_document_with_stream(context, stream);
    document = &pdf->super;
    *needsPassword = fz_needs_password(context, document) != 0;
  }
  fz_always(context) {
    fz_drop_stream(context, stream);
  }
  fz_catch(context) {
    fz_drop_document(context, document);
    document = nullptr;
    *error = caughtMessage(context);
  }
  return document;
}

MupdfError budgetError(MupdfBudget::Trip trip) {
  switch (trip) {
    case MupdfBudget::Trip::Time:
      return MupdfError(MupdfError::Kind::OverTime, "the time allowed was used up");
    case MupdfBudget::Trip::Memory:
      return MupdfError(MupdfError::Kind::OverMemory, "the memory allowed was used up");
    case MupdfBudget::Trip::Cancel:
    case MupdfBudget::Trip::None:
      break;
  }
  return MupdfError(MupdfError::Kind::Cancelled, "cancelled");
}

// A context or stream that could not be made: when the budget refused its memory, that is the budget's
// verdict (a cancel above all), not a fault of the file.
MupdfError setupError(MupdfBudget& budget, std::string message) {
  const MupdfBudget::Trip trip = budget.endPhase();
  if (trip != MupdfBudget::Trip::None) return budgetError(trip);
  return MupdfError(MupdfError::Kind::Failed, std::move(message));
}

}  // namespace

void MupdfDocument::ContextDeleter::operator()(fz_context* context) const {
  fz_drop_context(context);
}

MupdfDocument::MupdfDocument(std::string_view bytes, const MupdfLimits& limits)
    : budget_(std::make_unique<MupdfBudget>(limits.memoryLimit, limits.cancel)) {
  fz_alloc_context allocator{budget_.get(), budgetMalloc, budgetRealloc, budgetFree};
  context_.reset(fz_new_context(&allocator, nullptr, kStoreLimit));
  if (!context_) throw setupError(*budget_, "cannot create a MuPDF context");
  budget_->startPhase(Clock::now() + limits.openTime);
  std::string error;
  fz_stream* stream = openMemoryStream(context_.get(), bytes, &error);
  if (stream == nullptr) throw setupError(*budget_, error);
  open(stream);
}

MupdfDocument::MupdfDocument(int fd, std::uint64_t size, const MupdfLimits& limits)
    : budget_(std::make_unique<MupdfBudget>(limits.memoryLimit, limits.cancel)),
      fileSource_(std::make_unique<MupdfFileSource>()) {
  fileSource_->fd = fd;
  fileSource_->size = static_cast<std::int64_t>(size);
  fileSource_->budget = budget_.get();
  fz_alloc_context allocator{budget_.get(), budgetMalloc, budgetRealloc, budgetFree};
  context_.reset(fz_new_context(&allocator, nullptr, kStoreLimit));
  if (!context_) throw setupError(*budget_, "cannot create a MuPDF context");
  budget_->startPhase(Clock::now() + limits.openTime);
  std::string error;
  fz_stream* stream = openFileStream(context_.get(), fileSource_.get(), &error);
  if (stream == nullptr) throw setupError(*budget_, error);
  open(stream);
}

void MupdfDocument::open(fz_stream* stream) {
  // MuPDF reports repairs and oddities on stderr; the caller gets the errors that matter as values.
  fz_set_warning_callback(context_.get(), ignoreMessage, nullptr);
  fz_set_error_callback(context_.get(), ignoreMessage, nullptr);

  std::string error;
  bool needsPassword = false;
  { document_ = openPdf(context_.get(), stream, &error, &needsPassword); }
  if (document_ != nullptr && !needsPassword) loadPageMap();
  const MupdfBudget::Trip trip = budget_->endPhase();
  if (trip == MupdfBudget::Trip::None && document_ != nullptr && !needsPassword) return;
  // The constructor fails, so the destructor will not run: release what was opened here.
  dropDocument();
  if (trip != MupdfBudget::Trip::None) throw budgetError(trip);
  if (needsPassword) throw MupdfPasswordNeeded();
  throw MupdfError(MupdfError::Kind::Failed, error);
}

void MupdfDocument::dropDocument() {
  if (document_ == nullptr) return;
  if (pageMapLoaded_) pdf_drop_page_tree(context_.get(), pdf_specifics(context_.get(), document_));
  pageMapLoaded_ = false;
  fz_drop_document(context_.get(), document_);
  document_ = nullptr;
}

// The page map comes from our own walk, never from MuPDF's pdf_load_page_tree: that one sizes its arrays by
// the count the file declares, which a hostile file sets to billions.
void MupdfDocument::loadPageMap() {
  pdf_document* pdf = pdf_specifics(context_.get(), document_);
  if (pdf == nullptr) return;
  constexpr int kStackCapacity = 1 << 16;
  constexpr int kPageCapacity = 1 << 22;
  const int objects = std::max(pdf_xref_len(context_.get(), pdf), 1);
  std::vector<pdf_obj*> stack(kStackCapacity);
  std::vector<unsigned char> seen(static_cast<std::size_t>(objects));
  std::vector<int> pages(static_cast<std::size_t>(std::min(objects, kPageCapacity)));
  int found = 0;
  {
    found = collectPageObjects(context_.get(), pdf, stack.data(), kStackCapacity, seen.data(), objects,
                               pages.data(), static_cast<int>(pages.size()));
  }
  pageMapLoaded_ = installPageMap(context_.get(), pdf, pages.data(), found);
  if (pageMapLoaded_) pageObjects_.assign(pages.begin(), pages.begin() + found);
}

MupdfDocument::~MupdfDocument() {
  // Nothing may refuse the frees and the few allocations of the clean-up.
  budget_->cancel = nullptr;
  budget_->endPhase();
  budget_->memoryLimit = static_cast<std::size_t>(-1);
  dropDocument();
}

std::string MupdfDocument::pageText(int index, std::size_t contentLimit, Clock::time_point deadline,
                                    PageLayout* layout, TextMend* mend) {
  if (index < 0 || index >= pageCount() || pageObjects_[static_cast<std::size_t>(index)] == 0) {
    throw MupdfError(MupdfError::Kind::Unloadable, "the page tree entry is not a page object");
  }
  budget_->startPhase(deadline);
  std::string error;
  bool loaded = false;
  fz_stext_page* kept = nullptr;
  std::string mended;
  TextMend changes;
  bool wasMended = false;
  std::unique_ptr<fz_buffer, BufferDeleter> buffer(
      extractText(context_.get(), document_, index, contentLimit, &budget_->cookie, &error, &loaded,
                  layout != nullptr ? &kept : nullptr, mendText_ ? &fontFacts_ : nullptr, &mended, &changes,
                  &wasMended),
      BufferDeleter{context_.get()});
  std::unique_ptr<fz_stext_page, StextPageDeleter> textPage(kept, StextPageDeleter{context_.get()});
  // The interpreter leaves a page early, without an error, once the cookie asks it to; the text it
  // gathered so far is not the page's text.
  const MupdfBudget::Trip trip = budget_->endPhase();
  if (trip != MupdfBudget::Trip::None) throw budgetError(trip);
  if (!buffer) throw MupdfError(loaded ? MupdfError::Kind::Failed : MupdfError::Kind::Unloadable, error);
  if (textPage) collectLayout(context_.get(), textPage.get(), index + 1, layout);
  if (wasMended) {
    if (mend != nullptr) *mend = std::move(changes);
    return mended;
  }
  if (mend != nullptr) *mend = TextMend{};
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(context_.get(), buffer.get(), &data);
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string MupdfDocument::infoEntry(const char* key) {
  const std::string name = std::string("info:") + key;
  std::string value;
  int needed = 0;
  fz_var(needed);
  fz_try(context_.get()) {
    needed = fz_lookup_metadata(context_.get(), document_, name.c_str(), nullptr, 0);
  }
  fz_catch(context_.get()) {
    needed = 0;
  }
  if (needed <= 1 || needed > (1 << 16)) return value;
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1, '\0');
  int written = 0;
  fz_var(written);
  fz_try(context_.get()) {
    written = fz_lookup_metadata(context_.get(), document_, name.c_str(), buffer.data(), needed + 1);
  }
  fz_catch(context_.get()) {
    written = 0;
  }
  if (written <= 0) return value;
  return std::string(buffer.data());
}

std::string MupdfDocument::xmpPacket(std::size_t maxBytes) {
  pdf_document* pdf = pdf_specifics(context_.get(), document_);
  if (pdf == nullptr) return {};
  budget_->startPhase(Clock::now() + std::chrono::seconds(5));
  fz_buffer* buffer = nullptr;
  fz_var(buffer);
  fz_try(context_.get()) {
    pdf_obj* root = pdf_dict_get(context_.get(), pdf_trailer(context_.get(), pdf), PDF_NAME(Root));
    pdf_obj* metadata = pdf_dict_get(context_.get(), root, PDF_NAME(Metadata));
    if (metadata != nullptr && pdf_is_stream(context_.get(), metadata)) {
      const std::int64_t declared =
          pdf_to_int64(context_.get(), pdf_dict_get(context_.get(), metadata, PDF_NAME(Length)));
      if (declared >= 0 && static_cast<std::uint64_t>(declared) <= maxBytes) {
        buffer = pdf_load_stream(context_.get(), metadata);
      }
    }
  }
  fz_catch(context_.get()) {
    fz_drop_buffer(context_.get(), buffer);
    buffer = nullptr;
  }
  budget_->endPhase();
  std::unique_ptr<fz_buffer, BufferDeleter> owned(buffer, BufferDeleter{context_.get()});
  if (!owned) return {};
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(context_.get(), owned.get(), &data);
  if (size > maxBytes) return {};
  return std::string(reinterpret_cast<const char*>(data), size);
}

GrayImage MupdfDocument::renderGray(int index, const RenderSize& size, std::size_t contentLimit,
                                    Clock::time_point deadline) {
  if (index < 0 || index >= pageCount() || pageObjects_[static_cast<std::size_t>(index)] == 0) {
    throw MupdfError(MupdfError::Kind::Unloadable, "the page tree entry is not a page object");
  }
  budget_->startPhase(deadline);
  std::string error;
  bool loaded = false;
  float scale = 0;
  std::unique_ptr<fz_pixmap, PixmapDeleter> pixmap(
      renderPage(context_.get(), document_, index, size, contentLimit, &budget_->cookie, &error, &loaded,
                 &scale),
      PixmapDeleter{context_.get()});
  // A drawing stopped by the cookie is incomplete, like text gathered after it.
  const MupdfBudget::Trip trip = budget_->endPhase();
  if (trip != MupdfBudget::Trip::None) throw budgetError(trip);
  if (!pixmap) throw MupdfError(loaded ? MupdfError::Kind::Failed : MupdfError::Kind::Unloadable, error);

  GrayImage image;
  image.width = fz_pixmap_width(context_.get(), pixmap.get());
  image.height = fz_pixmap_height(context_.get(), pixmap.get());
  image.dpi = static_cast<int>(std::lround(scale * 72.0f));
  const std::size_t stride = fz_pixmap_stride(context_.get(), pixmap.get());
  const unsigned char* samples = fz_pixmap_samples(context_.get(), pixmap.get());
  const auto width = static_cast<std::size_t>(image.width);
  image.pixels.resize(width * static_cast<std::size_t>(image.height));
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(row) * width,
                samples + static_cast<std::size_t>(row) * stride, width);
  }
  return image;
}

}  // namespace quorvel::pdf
