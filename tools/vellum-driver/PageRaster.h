// What the virtual printer's driver does with a print job: every page of a PDF
// rendered at a fixed resolution and written as the next spool page file, pages
// that hold only black and white as one-bit files, then the end marker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace vellum {

// 150 dots per inch: an A4 page is 1240 × 1754 pixels, sharp enough for text at
// the zoom a classroom uses and small enough to turn pages at once.
inline constexpr double kDotsPerInch = 150.0;

// True when every pixel of a 24-bit page is pure black or pure white.
bool IsBlackAndWhite(const imaging::Bitmap& page);
// REQUIRES: IsBlackAndWhite(page). Packs the page into one bit per pixel.
bool ToOneBit(const imaging::Bitmap& page, imaging::Bitmap* out);

struct RenderResult {
  bool ok = false;
  int pages = 0;        // page files written
  int oneBitPages = 0;  // of them KXBI
  std::string error;
};

// Renders the PDF in `bytes` page by page into "<spoolBase>.<n>" from n = 1 and
// then writes the end marker; the marker of whole pages comes first. `pageWritten` (may be empty) runs after each page.
RenderResult RenderPdfToSpool(const std::vector<char>& bytes, const std::string& spoolBase,
                              double dotsPerInch = kDotsPerInch,
                              const std::function<void(int page)>& pageWritten = {});

}  // namespace vellum
