// MuPDF calls wrapped so that no C++ exception is thrown inside fz_try and every handle is dropped in
// fz_always; a failure comes back as a message and becomes a MupdfError only outside the MuPDF frames.
#include "core/pdf/mupdf_document.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <string>

namespace quorvel::pdf {
namespace {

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

// Fills *text with the page's text or *error with the reason; returns the buffer holding the text.
fz_buffer* extractText(fz_context* context, fz_document* document, int index, std::size_t limit,
                       std::string* error) {
  fz_page* page = nullptr;
  fz_stext_page* textPage = nullptr;
  fz_buffer* buffer = nullptr;
  fz_var(page);
  fz_var(textPage);
  fz_var(buffer);
  fz_try(context) {
    page = fz_load_page(context, document, index);
    if (measureContent(context, page, limit) > limit) {
      fz_throw(context, FZ_ERROR_GENERIC, "page content exceeds the limit of %zu decompressed bytes", limit);
    }
    fz_stext_options options{};
    textPage = fz_new_stext_page_from_page(context, page, &options);
    buffer = fz_new_buffer_from_stext_page(context, textPage);
  }
  fz_always(context) {
    fz_drop_stext_page(context, textPage);
    fz_drop_page(context, page);
  }
  fz_catch(context) {
    fz_drop_buffer(context, buffer);
    buffer = nullptr;
    *error = caughtMessage(context);
  }
  return buffer;
}

fz_document* openPdf(fz_context* context, const std::string& bytes, std::string* error, bool* needsPassword) {
  fz_stream* stream = nullptr;
  fz_document* document = nullptr;
  fz_var(stream);
  fz_var(document);
  fz_try(context) {
    stream = fz_open_memory(context, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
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

int countPages(fz_context* context, fz_document* document, std::string* error) {
  int count = -1;
  fz_var(count);
  fz_try(context) {
    count = fz_count_pages(context, document);
  }
  fz_catch(context) {
    count = -1;
    *error = caughtMessage(context);
  }
  return count;
}

}  // namespace

void MupdfDocument::ContextDeleter::operator()(fz_context* context) const {
  fz_drop_context(context);
}

MupdfDocument::MupdfDocument(const std::string& bytes)
    : context_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
  if (!context_) throw MupdfError("cannot create a MuPDF context");
  // MuPDF reports repairs and oddities on stderr; the caller gets the errors that matter as values.
  fz_set_warning_callback(context_.get(), ignoreMessage, nullptr);
  fz_set_error_callback(context_.get(), ignoreMessage, nullptr);

  std::string error;
  bool needsPassword = false;
  document_ = openPdf(context_.get(), bytes, &error, &needsPassword);
  if (document_ == nullptr) throw MupdfError(error);
  if (needsPassword) {
    fz_drop_document(context_.get(), document_);
    document_ = nullptr;
    throw MupdfError("the document is encrypted and cannot be opened without a password");
  }
}

MupdfDocument::~MupdfDocument() {
  if (document_ != nullptr) fz_drop_document(context_.get(), document_);
}

int MupdfDocument::pageCount() {
  std::string error;
  const int count = countPages(context_.get(), document_, &error);
  if (count < 0) throw MupdfError(error);
  return count;
}

std::string MupdfDocument::pageText(int index, std::size_t contentLimit) {
  std::string error;
  std::unique_ptr<fz_buffer, BufferDeleter> buffer(
      extractText(context_.get(), document_, index, contentLimit, &error), BufferDeleter{context_.get()});
  if (!buffer) throw MupdfError(error);
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(context_.get(), buffer.get(), &data);
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace quorvel::pdf
