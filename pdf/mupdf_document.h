// The only door to MuPDF. Its errors travel by longjmp, which would skip C++ destructors, so every
// fz_try lives in mupdf_document.cpp and comes out of here as a MupdfError; no other file sees fz_try.
// A MupdfDocument owns its own fz_context and must stay on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

typedef struct fz_context fz_context;
typedef struct fz_document fz_document;

namespace quorvel::pdf {

// MuPDF's own description of a failure.
class MupdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MupdfDocument {
 public:
  // Parses a PDF held in `bytes`, which must outlive the document. No password is tried beyond the empty
  // one MuPDF tries itself. Throws MupdfError when the document cannot be opened or needs a password.
  explicit MupdfDocument(const std::string& bytes);
  ~MupdfDocument();
  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  int pageCount();

  // The text of the page at 0-based `index`, as MuPDF's structured text lays it out. Throws MupdfError when
  // the page cannot be loaded or read, or when its content streams decompress to more than `contentLimit`
  // bytes (measured before any text is extracted).
  std::string pageText(int index, std::size_t contentLimit);

 private:
  struct ContextDeleter {
    void operator()(fz_context* context) const;
  };
  void loadPageMap();

  std::unique_ptr<fz_context, ContextDeleter> context_;
  fz_document* document_ = nullptr;
  bool pageMapLoaded_ = false;  // a page map is installed and must be released by pdf_drop_page_tree
};

}  // namespace quorvel::pdf
