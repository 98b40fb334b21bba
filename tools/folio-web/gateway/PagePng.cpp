#include "gateway/PagePng.h"

#include <png.h>

#include <csetjmp>

namespace gateway {
namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}

}  // namespace

bool EncodePng(const imaging::Bitmap& bitmap, std::vector<uint8_t>* out) {
  out->clear();
  if (bitmap.empty() || (bitmap.bitsPerPixel != 1 && bitmap.bitsPerPixel != 24)) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Everything the error jump may meet is set up before it: RGB rows are
  // converted into this buffer.
  const bool oneBit = bitmap.bitsPerPixel == 1;
  std::vector<uint8_t> row(oneBit ? 0 : static_cast<size_t>(bitmap.width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out->clear();
    return false;
  }
  png_set_write_fn(png, out, AppendBytes, Flush);
  png_set_IHDR(png, info, bitmap.width, bitmap.height, oneBit ? 1 : 8, oneBit ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Fast compression: pages are encoded while a browser waits.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    // PNG rows go top down; the bitmap's row 0 is the bottom one.
    const uint8_t* source = bitmap.Row(bitmap.height - 1 - y);
    if (oneBit) {
      // Same bit order and meaning (0 black, 1 white, leftmost pixel high).
      png_write_row(png, const_cast<png_bytep>(source));
      continue;
    }
    for (uint32_t x = 0; x < bitmap.width; ++x) {
      row[3 * x] = source[3 * x + 2];
      row[3 * x + 1] = source[3 * x + 1];
      row[3 * x + 2] = source[3 * x];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace gateway
