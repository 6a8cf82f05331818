// MuPDF calls wrapped so that no C++ exception is thrown inside fz_try and every handle is dropped in
// fz_always; a failure comes back as a message and becomes a MupdfError only outside the MuPDF frames.
#include "pdf/mupdf_document.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <string>
#include <vector>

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

// Page object numbers in page-tree order (kids in order, depth first), each intermediate node entered at
// most once, with caps on the nodes held and pages kept. This is the fallback for trees MuPDF's own page
// map refuses: MuPDF would otherwise walk such a tree for every page, and a hostile one (found by fuzzing)
// keeps that walk going without end. Returns the number of entries written to `pages`.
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
      if (!intermediate) {
        pages[found++] = number;  // 0 for a page that is no indirect object: it cannot be looked up and fails
        continue;
      }
      if (number > 0) {
        if (number >= seenCount || seen[number]) continue;
        seen[number] = 1;
      }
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

bool loadMupdfPageMap(fz_context* context, pdf_document* document) {
  bool loaded = true;
  fz_var(loaded);
  fz_try(context) {
    pdf_load_page_tree(context, document);
  }
  fz_catch(context) {
    loaded = false;
  }
  return loaded;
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
  { document_ = openPdf(context_.get(), bytes, &error, &needsPassword); }
  if (document_ == nullptr) throw MupdfError(error);
  if (needsPassword) {
    fz_drop_document(context_.get(), document_);
    document_ = nullptr;
    throw MupdfError("the document is encrypted and cannot be opened without a password");
  }
  loadPageMap();
}

void MupdfDocument::loadPageMap() {
  pdf_document* pdf = pdf_specifics(context_.get(), document_);
  if (pdf == nullptr) return;
  // MuPDF's own page map makes finding each page constant time instead of a tree walk per page.
  { pageMapLoaded_ = loadMupdfPageMap(context_.get(), pdf); }
  if (pageMapLoaded_) return;

  constexpr int kStackCapacity = 1 << 16;
  constexpr int kPageCapacity = 1 << 22;
  std::string error;
  const int declared = countPages(context_.get(), document_, &error);
  std::vector<pdf_obj*> stack(kStackCapacity);
  std::vector<unsigned char> seen(static_cast<std::size_t>(std::max(pdf_xref_len(context_.get(), pdf), 1)));
  std::vector<int> pages(static_cast<std::size_t>(std::clamp(declared, 1, kPageCapacity)));
  int found = 0;
  {
    found = collectPageObjects(context_.get(), pdf, stack.data(), kStackCapacity, seen.data(),
                               static_cast<int>(seen.size()), pages.data(), static_cast<int>(pages.size()));
  }
  pageMapLoaded_ = installPageMap(context_.get(), pdf, pages.data(), found);
}

MupdfDocument::~MupdfDocument() {
  if (document_ == nullptr) return;
  if (pageMapLoaded_) pdf_drop_page_tree(context_.get(), pdf_specifics(context_.get(), document_));
  fz_drop_document(context_.get(), document_);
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
