/*
 * Turns a stored page into the entries and bytes of a PDF image XObject. A JPEG is passed through
 * undecoded, with data pointing into the caller's vector. One-bit and 24-bit bitmaps are turned
 * top row first, Flate-compressed into owned, and data points there. Each function returns false
 * without a usable image, leaving the caller to handle that page another way.
 */
#include "pdf/PageImages.h"

#include <cstring>

#include "pdf/Deflate.h"

namespace pdf {

namespace {

std::string Size(uint32_t width, uint32_t height) {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " + std::to_string(height);
}

// Takes the rows by value so callers can move them in. An empty compression result is a failure,
// and entries are then left as they were.
bool Compressed(std::vector<uint8_t> raw, std::string entries, ImageStream* image) {
  image->owned = Deflate(raw.data(), raw.size());
  if (image->owned.empty()) return false;
  image->entries = std::move(entries) + " /Filter /FlateDecode";
  image->data = image->owned.data();
  image->size = image->owned.size();
  return true;
}

}  // namespace

// Only the colour layouts listed below map to a PDF colour space. kOther has none and gives false.
bool JpegImage(const std::vector<uint8_t>& jpeg, const imaging::JpegHeader& header, ImageStream* image) {
  using Colours = imaging::JpegHeader::Colours;
  std::string colours;
  switch (header.colours) {
    case Colours::kGray: colours = "/DeviceGray"; break;
    // Stored without the YCbCr transform (Adobe marker, transform 0).
    case Colours::kRgb: colours = "/DeviceRGB /DecodeParms << /ColorTransform 0 >>"; break;
    // YCbCr data is left to the decoder's default transform for three-component images.
    case Colours::kYcc: colours = "/DeviceRGB"; break;
    case Colours::kCmyk: colours = "/DeviceCMYK"; break;
    case Colours::kYcck: colours = "/DeviceCMYK /DecodeParms << /ColorTransform 1 >>"; break;
    case Colours::kOther: return false;
  }
  image->entries = Size(header.width, header.height) + " /ColorSpace " + colours + " /BitsPerComponent 8";
  // Adobe's CMYK files store the inks inverted.
  if (header.adobe && (header.colours == Colours::kCmyk || header.colours == Colours::kYcck))
    image->entries += " /Decode [1 0 1 0 1 0 1 0]";
  image->entries += " /Filter /DCTDecode";
  // No copy is made: the caller's jpeg must outlive the image, and owned is cleared so nothing
  // stale remains.
  image->data = jpeg.data();
  image->size = jpeg.size();
  image->owned.clear();
  return true;
}

// The bitmap's row 0 is the bottom one, so the top PDF row is copied from Row(height - 1). Only
// (width + 7) / 8 bytes per row are copied, dropping any row padding: a width of 10 gives 2 bytes
// per row.
std::vector<uint8_t> OneBitRows(const imaging::Bitmap& page) {
  const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * page.height);
  for (uint32_t y = 0; y < page.height; ++y)
    std::memcpy(rows.data() + rowBytes * y, page.Row(page.height - 1 - y), rowBytes);
  return rows;
}

bool OneBitImage(const imaging::Bitmap& page, ImageStream* image) {
  if (page.bitsPerPixel != 1 || page.empty()) return false;
  return Compressed(OneBitRows(page),
                    Size(page.width, page.height) + " /ColorSpace /DeviceGray /BitsPerComponent 1", image);
}

// Pixels are stored blue, green, red and swapped to red, green, blue: bytes 10, 20, 30 become 30,
// 20, 10. Rows are flipped as in OneBitRows.
bool ColourImage(const imaging::Bitmap& picture, ImageStream* image) {
  if (picture.bitsPerPixel != 24 || picture.empty()) return false;
  std::vector<uint8_t> rows(static_cast<size_t>(picture.width) * 3 * picture.height);
  uint8_t* out = rows.data();
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* in = picture.Row(picture.height - 1 - y);
    for (uint32_t x = 0; x < picture.width; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
  }
  return Compressed(std::move(rows),
                    Size(picture.width, picture.height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8", image);
}

}  // namespace pdf
