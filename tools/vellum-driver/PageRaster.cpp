#include "PageRaster.h"

#include <poppler-document.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstring>
#include <memory>

#include "spool/SpoolPage.h"

namespace vellum {

bool IsBlackAndWhite(const imaging::Bitmap& page) {
  if (page.bitsPerPixel != 24 || page.empty()) return false;
  const size_t rowBytes = size_t{page.width} * 3;
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* row = page.Row(y);
    for (size_t x = 0; x < rowBytes; x += 3) {
      const uint8_t v = row[x];
      if ((v != 0 && v != 255) || row[x + 1] != v || row[x + 2] != v) return false;
    }
  }
  return true;
}

bool ToOneBit(const imaging::Bitmap& page, imaging::Bitmap* out) {
  if (!out->Allocate(page.width, page.height, 1)) return false;
  const size_t stride = out->Stride();
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* source = page.Row(y);
    uint8_t* row = out->Row(y);
    std::memset(row, 0, stride);
    for (uint32_t x = 0; x < page.width; ++x)
      if (source[x * 3] != 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  return true;
}

namespace {

// Copies poppler's top-down BGR rows into our bottom-up bitmap.
bool FromPoppler(const poppler::image& image, imaging::Bitmap* out) {
  if (!image.is_valid() || image.format() != poppler::image::format_bgr24) return false;
  const int width = image.width();
  const int height = image.height();
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  if (!out->Allocate(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 24)) return false;
  const char* data = image.const_data();
  const size_t sourceStride = static_cast<size_t>(image.bytes_per_row());
  const size_t rowBytes = size_t(width) * 3;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out->Row(static_cast<uint32_t>(height - 1 - y));
    std::memcpy(row, data + sourceStride * size_t(y), rowBytes);
    std::memset(row + rowBytes, 0, out->Stride() - rowBytes);
  }
  return true;
}

}  // namespace

RenderResult RenderPdfToSpool(const std::vector<char>& bytes, const std::string& spoolBase,
                              double dotsPerInch, const std::function<void(int page)>& pageWritten) {
  RenderResult result;
  if (bytes.empty() || bytes.size() > INT32_MAX) {
    result.error = "no document";
    return result;
  }
  std::unique_ptr<poppler::document> pdf(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!pdf || pdf->is_locked()) {
    result.error = "not a readable PDF";
    return result;
  }
  // One pass without smoothing: a page of text and lines comes out in pure black
  // and white and is stored as one bit per pixel; a page with colour keeps the same
  // crisp edges. A second, smoothed pass for colour pages doubled the driver's time.
  poppler::page_renderer renderer;
  renderer.set_image_format(poppler::image::format_bgr24);
  renderer.set_render_hint(poppler::page_renderer::antialiasing, false);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);

  // Pages are renamed into place whole: the window may show each one as soon as it
  // appears rather than when the next one does.
  if (!spool::WriteWholePagesMarker(spoolBase)) {
    result.error = "cannot write " + spool::WholePagesPath(spoolBase);
    return result;
  }
  imaging::Bitmap colour;
  imaging::Bitmap oneBit;
  const int count = pdf->pages();
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(pdf->create_page(index));
    if (!page || !FromPoppler(renderer.render_page(page.get(), dotsPerInch, dotsPerInch), &colour)) {
      result.error = "page " + std::to_string(index + 1) + " cannot be rendered";
      return result;
    }
    bool written;
    if (IsBlackAndWhite(colour) && ToOneBit(colour, &oneBit)) {
      written = spool::WritePage(spoolBase, result.pages + 1, oneBit);
      if (written) ++result.oneBitPages;
    } else {
      written = spool::WritePage(spoolBase, result.pages + 1, colour);
    }
    if (!written) {
      result.error = "cannot write " + spool::PagePath(spoolBase, result.pages + 1);
      return result;
    }
    ++result.pages;
    if (pageWritten) pageWritten(result.pages);
  }
  if (!spool::WriteEndMarker(spoolBase, result.pages + 1)) {
    result.error = "cannot write the end marker";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace vellum
