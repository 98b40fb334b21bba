/*
 * Draws printed-looking A4 pages into a 24-bit bitmap and appends them one by one to a page
 * container. MakeContainer reuses one bitmap and one generator seeded with 7, so word widths carry
 * on from page to page and a given page count always gives the same pages. The container is begun
 * before the first page and finished after the last, and any status other than kOk fails the whole
 * call.
 */
#include "BenchPages.h"

#include <algorithm>
#include <cstring>

#include "documents/PageContainer.h"

namespace bench_pages {

// An A4 page at 150 dpi that looks like a printed page: lines of dark "words" on
// white, a coloured picture, a page number band.
void DrawPage(imaging::Bitmap* page, int number, std::mt19937& random) {
  constexpr uint32_t kWidth = 1240, kHeight = 1754;
  page->Allocate(kWidth, kHeight, 24);
  std::memset(page->bits.data(), 255, page->bits.size());
  auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    for (uint32_t y = y0; y < std::min(kHeight, y0 + h); ++y) {
      // The row index is flipped: y counts from the top and lands in row kHeight - 1 - y, so y = 0
      // fills row 1753.
      uint8_t* row = page->Row(kHeight - 1 - y);
      for (uint32_t x = x0; x < std::min(kWidth, x0 + w); ++x) row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
    }
  };
  for (uint32_t y = 150; y < 1600; y += 34) {
    if (y > 700 && y < 1100) continue;
    for (uint32_t x = 120; x < 1120;) {
      const uint32_t word = 20 + random() % 90;
      fill(x, y, word, 18, 30, 30, 30);
      x += word + 14;
    }
  }
  for (uint32_t y = 720; y < 1080; ++y)
    for (uint32_t x = 200; x < 1040; x += 4)
      fill(x, y, 4, 1, static_cast<uint8_t>(x * 255 / 1240), static_cast<uint8_t>(y * 255 / 1754),
           static_cast<uint8_t>((number * 37) % 256));
  fill(0, 1680, kWidth, 40, 200, 120, static_cast<uint8_t>(number * 12));
  page->ClearRowPadding();
}

bool MakeContainer(const std::string& path, int pages) {
  documents::PageContainer container;
  if (container.Begin(path) != documents::ContainerStatus::kOk) return false;
  std::mt19937 random(7);
  imaging::Bitmap page;
  for (int p = 0; p < pages; ++p) {
    DrawPage(&page, p, random);
    if (container.AppendPage(page) != documents::ContainerStatus::kOk) return false;
  }
  return container.Finish() == documents::ContainerStatus::kOk;
}

}  // namespace bench_pages
