// The only door to MuPDF. Its errors travel by longjmp, which would skip C++ destructors, so every
// fz_try lives in mupdf_document.cpp and comes out of here as a MupdfError; no other file sees fz_try.
// A MupdfDocument owns its own fz_context and must stay on one thread.
//
// Every document works under a budget: all memory MuPDF allocates for it is counted against a limit, and
// each phase (opening, then one page at a time) has a deadline. The checks run inside MuPDF's allocator,
// its file reads and the cookie it polls while interpreting content, so forms, patterns and Type 3 glyphs
// drawn by a page count against that page. Once a budget is spent MuPDF's allocations fail and the cookie
// asks it to stop, which unwinds it through its own error paths.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/cancellation.h"
#include "pdf/metadata_sources.h"
#include "pdf/text_repair.h"

typedef struct fz_context fz_context;
typedef struct fz_document fz_document;
typedef struct fz_stream fz_stream;

namespace quorvel::pdf {

// MuPDF's own description of a failure, or why the budget stopped it.
class MupdfError : public std::runtime_error {
 public:
  enum class Kind {
    Failed,      // MuPDF reported an error
    Unloadable,  // the page object itself could not be loaded
    OverTime,    // the phase's deadline passed
    OverMemory,  // MuPDF needed more memory than the limit
    Cancelled,   // the cancel flag was set
  };
  MupdfError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// The document opens only with a password (none but the empty one is tried). A Failed error to every caller
// that does not ask for this one.
class MupdfPasswordNeeded : public MupdfError {
 public:
  MupdfPasswordNeeded()
      : MupdfError(Kind::Failed, "the document is encrypted and cannot be opened without a password") {}
};

struct MupdfLimits {
  std::size_t memoryLimit = std::size_t{1} << 30;  // bytes MuPDF may hold for this document at once
  std::chrono::milliseconds openTime{60'000};      // parsing the file's structure and its page tree
  const CancelFlag* cancel = nullptr;
};

// An 8-bit grayscale raster: `width` * `height` bytes, rows top to bottom, 0 black and 255 white.
struct GrayImage {
  int width = 0;
  int height = 0;
  int dpi = 0;  // the resolution the page was drawn at, after any scaling down
  std::vector<unsigned char> pixels;
};

// How a page is drawn for recognition: at `dpi`, or lower when the page would otherwise exceed `maxPixels`
// or `maxSide` pixels on a side, so that no page (whatever its declared size) can ask for a huge raster.
struct RenderSize {
  int dpi = 300;
  std::size_t maxPixels = 16'000'000;
  int maxSide = 12'000;
  // When set, a page whose only drawing is one image covering most of it (a scan) is drawn at that image's
  // own resolution, held within [minScanDpi, maxScanDpi], instead of at `dpi`: a scan is then neither
  // enlarged (which only adds pixels to read) nor shrunk below what recognition needs.
  bool atScanResolution = false;
  int minScanDpi = 150;
  int maxScanDpi = 400;
};

struct MupdfBudget;
struct MupdfFileSource;

class MupdfDocument {
 public:
  // Parses a PDF held in `bytes`, which must outlive the document. No password is tried beyond the empty
  // one MuPDF tries itself. Throws MupdfError when the document cannot be opened, MupdfPasswordNeeded when it
  // needs a password.
  MupdfDocument(std::string_view bytes, const MupdfLimits& limits);
  // Parses the PDF read through `fd` (positioned reads, so the descriptor's offset does not matter), holding
  // only MuPDF's own buffers; `fd` must stay open while the document lives. Same failures.
  MupdfDocument(int fd, std::uint64_t size, const MupdfLimits& limits);
  ~MupdfDocument();
  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  // The pages found by walking the page tree: every page object reached once, in page-tree order, whatever
  // count the file declares. Bounded by the objects the file really holds.
  int pageCount() const { return static_cast<int>(pageObjects_.size()); }

  // The text of the page at 0-based `index`, as MuPDF's structured text lays it out, within `deadline`.
  // Every phase's time (opening, a page, a rendering) is the time until its deadline spent as this thread's
  // processor time, with a wall-clock ceiling several times longer: a loaded machine does not make it trip.
  // Throws MupdfError: Unloadable when the page cannot be loaded, OverTime/OverMemory/Cancelled when the
  // budget stopped it, Failed for MuPDF's own errors and for content streams that decompress to more than
  // `contentLimit` bytes (measured before any text is extracted).
  // When `layout` is given it also receives the page's size and its lines with their type sizes and weights,
  // gathered from the same interpretation.
  // Text of fonts without a usable Unicode map is mended (text_repair.h), in the layout too, unless
  // setTextMend(false); when `mend` is given it receives the text before the mend and what changed (an
  // empty original when nothing did).
  std::string pageText(int index, std::size_t contentLimit, std::chrono::steady_clock::time_point deadline,
                       PageLayout* layout = nullptr, TextMend* mend = nullptr);
  void setTextMend(bool on) { mendText_ = on; }

  // An entry of the info dictionary ("Title", "Author", "Subject", "CreationDate") as UTF-8; empty when
  // absent or unreadable. Never throws.
  std::string infoEntry(const char* key);
  // The bytes of the catalogue's /Metadata stream (the XMP packet); empty when absent, unreadable or larger
  // than `maxBytes` decoded. Never throws.
  std::string xmpPacket(std::size_t maxBytes);

  // The page at 0-based `index` drawn in gray on white (annotations left out) within `deadline`. Same
  // failures as pageText; a page without area fails.
  GrayImage renderGray(int index, const RenderSize& size, std::size_t contentLimit,
                       std::chrono::steady_clock::time_point deadline);

 private:
  struct ContextDeleter {
    void operator()(fz_context* context) const;
  };
  void open(fz_stream* stream);  // takes the stream's reference
  void loadPageMap();
  void dropDocument();

  std::unique_ptr<MupdfBudget> budget_;          // outlives the context whose allocator it is
  std::unique_ptr<MupdfFileSource> fileSource_;  // outlives the document that reads through it
  std::unique_ptr<fz_context, ContextDeleter> context_;
  fz_document* document_ = nullptr;
  bool pageMapLoaded_ = false;    // a page map is installed and must be released by pdf_drop_page_tree
  std::vector<int> pageObjects_;  // object number of each page, 0 for an entry that is no page
  bool mendText_ = true;
  std::map<int, FontFacts> fontFacts_;  // what each font dictionary (by object number) says of its text
};

}  // namespace quorvel::pdf
