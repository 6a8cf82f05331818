// MuPDF draws the text (its errors turned into exceptions once they are outside fz_try), zlib compresses the
// raster, and the small PDF writer of the fixtures wraps it.
#include "tests/pdf/scanned_pdf.h"

extern "C" {
#include <mupdf/fitz.h>
}
#include <jpeglib.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/pdf/pdf_fixtures.h"

namespace quorvel::testing::pdf {
namespace {

// Draws `page` into `pixmap` (already cleared to white); returns MuPDF's message on failure, empty on
// success.
std::string drawLines(fz_context* context, fz_pixmap* pixmap, const ScannedPage& page, float scale) {
  fz_font* font = nullptr;
  fz_device* device = nullptr;
  fz_text* text = nullptr;
  std::string error;
  // fz_try is built on setjmp, so a local assigned inside it could have a stale value after an
  // error jumps out. fz_var keeps these three pointers current for the drops in fz_always.
  fz_var(font);
  fz_var(device);
  fz_var(text);
  fz_try(context) {
    font = fz_new_font_from_file(context, nullptr, kCjkFontPath, page.fontFace, 0);
    device = fz_new_draw_device(context, fz_scale(scale, scale), pixmap);
    // Positions are in points with y growing downwards, and the device's matrix turns them into
    // pixels. With the default 14 pt type the first baseline is 36 + 14 = 50 pt from the top and
    // the next is 14 * 1.6 = 22.4 pt lower.
    const float size = static_cast<float>(page.fontSizePt);
    float baseline = 36 + size;
    for (const std::string& line : page.lines) {
      text = fz_new_text(context);
      // Font outlines have y pointing up while the page has it pointing down, hence the negative
      // vertical scale; without it the letters would be drawn upside down.
      fz_show_string(context, text, font, fz_make_matrix(size, 0, 0, -size, 36, baseline), line.c_str(), 0, 0,
                     FZ_BIDI_NEUTRAL, FZ_LANG_UNSET);
      const float black = 0;
      fz_fill_text(context, device, text, fz_identity, fz_device_gray(context), &black, 1,
                   fz_default_color_params);
      fz_drop_text(context, text);
      // Cleared so that fz_always does not drop the same text object a second time, whether the
      // loop goes on or a later call fails.
      text = nullptr;
      baseline += size * 1.6f;
    }
    // Closing finishes the drawing and can itself fail, so it belongs inside the try; the drop in
    // fz_always only releases the device.
    fz_close_device(context, device);
  }
  // Runs after success and after failure alike. The drop functions accept null, so whatever was
  // not created yet needs no check.
  fz_always(context) {
    fz_drop_text(context, text);
    fz_drop_device(context, device);
    fz_drop_font(context, font);
  }
  fz_catch(context) {
    // The message is copied and returned instead of thrown here, so the caller can first release
    // the pixmap and context it owns.
    error = fz_caught_message(context);
  }
  return error;
}

// Allocates the largest size zlib may need for this input, compresses into it, then cuts the
// string to the size that compress2 writes back into `size`.
std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 6) != Z_OK) {
    throw std::runtime_error("zlib could not compress the page image");
  }
  out.resize(size);
  return out;
}

// The gray raster as a baseline JPEG of `quality`; libjpeg's errors end the process, which only its misuse
// here could cause.
std::string jpegOf(const ScannedRaster& raster, int quality) {
  jpeg_compress_struct compress{};
  jpeg_error_mgr errors{};
  compress.err = jpeg_std_error(&errors);
  jpeg_create_compress(&compress);
  // With a null buffer libjpeg allocates the output itself and enlarges it as needed. It passes to
  // this function, which must release it with free; jpeg_destroy_compress does not.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&compress, &buffer, &size);
  compress.image_width = static_cast<JDIMENSION>(raster.width);
  compress.image_height = static_cast<JDIMENSION>(raster.height);
  // One byte per pixel. The colour space has to be set before jpeg_set_defaults, which chooses the
  // file's components from it.
  compress.input_components = 1;
  compress.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&compress);
  jpeg_set_quality(&compress, quality, TRUE);
  jpeg_start_compress(&compress, TRUE);
  while (compress.next_scanline < compress.image_height) {
    // Rows are packed without padding, so row n starts at n * width. The const_cast only satisfies
    // libjpeg's non-const row type, as the compressor reads its input. jpeg_write_scanlines
    // advances next_scanline, which ends the loop.
    auto* row = reinterpret_cast<JSAMPROW>(const_cast<char*>(raster.pixels.data())) +
                static_cast<std::size_t>(compress.next_scanline) * static_cast<std::size_t>(raster.width);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  // The last bytes are written here, and `buffer` and `size` are final only afterwards.
  jpeg_finish_compress(&compress);
  jpeg_destroy_compress(&compress);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace

ScannedRaster drawScannedPage(const ScannedPage& page, int dpi) {
  // PDF points are 1/72 inch, so at 144 dpi the scale is 2 and a Letter page becomes 1224 by 1584
  // pixels. The casts below cut off any fraction.
  const float scale = static_cast<float>(dpi) / 72.0f;
  ScannedRaster raster;
  raster.width = static_cast<int>(page.widthPt * scale);
  raster.height = static_cast<int>(page.heightPt * scale);
  fz_context* context = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  // fz_new_context reports failure by returning null, since there is no context yet on which an
  // error could be raised.
  if (context == nullptr) throw std::runtime_error("cannot create a MuPDF context");
  fz_pixmap* pixmap = nullptr;
  std::string error;
  fz_var(pixmap);
  fz_try(context) {
    pixmap = fz_new_pixmap(context, fz_device_gray(context), raster.width, raster.height, nullptr, 0);
    fz_clear_pixmap_with_value(context, pixmap, 255);
  }
  fz_catch(context) {
    error = fz_caught_message(context);
  }
  // Draws only when the pixmap exists; an error from either step skips the copying below but still
  // reaches the drops.
  if (error.empty()) error = drawLines(context, pixmap, page, scale);
  if (error.empty()) {
    const unsigned char* samples = fz_pixmap_samples(context, pixmap);
    // A pixmap row may take more bytes than its width, so rows are copied one by one to leave
    // exactly width * height bytes.
    const int stride = fz_pixmap_stride(context, pixmap);
    for (int row = 0; row < raster.height; ++row) {
      raster.pixels.append(reinterpret_cast<const char*>(samples) + static_cast<std::ptrdiff_t>(row) * stride,
                           static_cast<std::size_t>(raster.width));
    }
  }
  // The pixmap is released through the context, so the context must go last, and the exception is
  // thrown only once both are gone.
  fz_drop_pixmap(context, pixmap);
  fz_drop_context(context);
  if (!error.empty()) throw std::runtime_error("drawing a scanned page failed: " + error);
  return raster;
}

std::string scannedPdf(const std::vector<ScannedPage>& pages, int dpi) {
  // Objects: 1 catalog, 2 page tree, then per page: page, content stream, image (and a text layer's font
  // and its glyph).
  std::vector<std::string> objects(2);
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const ScannedRaster raster = drawScannedPage(pages[i], dpi);
    // Object numbers start at 1, so the next object pushed gets size() + 1. The first page is 3,
    // its content 4 and its image 5; a text layer adds font 6 and glyph 7. The pushes below must
    // keep this order, because the references are computed from pageObject.
    const int pageObject = static_cast<int>(objects.size()) + 1;
    kids += std::to_string(pageObject) + " 0 R ";
    const std::string width = std::to_string(pages[i].widthPt);
    const std::string height = std::to_string(pages[i].heightPt);
    const bool layer = pages[i].unmappedTextLayer;
    const std::string fonts =
        layer ? " /Font << /F1 " + std::to_string(pageObject + 3) + " 0 R >>" : std::string();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + width + " " + height +
                      "] /Resources << /XObject << /Im0 " + std::to_string(pageObject + 2) + " 0 R >>" +
                      fonts + " >> /Contents " + std::to_string(pageObject + 1) + " 0 R /Rotate " +
                      std::to_string(pages[i].rotate) + " >>");
    // An image fills the unit square, so the matrix stretches it to the page size. The q and Q
    // pair keeps that matrix from affecting the text layer.
    std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q";
    // Rendering mode 3 paints nothing. The string holds codes 1 to 0x15, the 21 codes the font
    // below defines.
    if (layer) content += "\nBT 3 Tr /F1 12 Tf 72 700 Td <0102030405060708090A0B0C0D0E0F101112131415> Tj ET";
    objects.push_back(streamOf(content));
    const bool jpeg = pages[i].jpegQuality > 0;
    objects.push_back(streamOf(jpeg ? jpegOf(raster, pages[i].jpegQuality) : deflate(raster.pixels),
                               "/Type /XObject /Subtype /Image /Width " + std::to_string(raster.width) +
                                   " /Height " + std::to_string(raster.height) +
                                   " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter " +
                                   (jpeg ? "/DCTDecode" : "/FlateDecode")));
    if (layer) {
      std::string differences = "1";
      std::string procs;
      // All 21 names point to the same glyph stream, a plain box.
      for (int code = 1; code <= 0x15; ++code) {
        differences += " /glyph" + std::to_string(code);
        procs += "/glyph" + std::to_string(code) + " " + std::to_string(pageObject + 4) + " 0 R ";
      }
      objects.push_back(
          "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 500 700] /FontMatrix [0.001 0 0 0.001 0 0] "
          "/CharProcs << " +
          procs + ">> /Encoding << /Type /Encoding /Differences [" + differences +
          "] >> /FirstChar 1 /LastChar 21 /Widths [500 500 500 500 500 500 500 500 500 500 500 500 500 500 "
          "500 500 500 500 500 500 500] /Resources << >> >>");
      objects.push_back(streamOf("500 0 0 0 450 650 d1 0 0 450 650 re f"));
    }
  }
  // The first two slots were reserved at the start, because the page tree can be written only when
  // every page's number is known.
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  return rawPdf(objects);
}

}  // namespace quorvel::testing::pdf
