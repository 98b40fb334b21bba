// Pages of the viewer benchmarks: A4 pages at 150 dpi that look printed, and
// containers of them.
#pragma once

#include <random>
#include <string>

#include "imaging/Bitmap.h"

namespace bench_pages {

void DrawPage(imaging::Bitmap* page, int number, std::mt19937& random);
bool MakeContainer(const std::string& path, int pages);

}  // namespace bench_pages
