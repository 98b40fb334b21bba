// Page pipeline speed: loading an A4 page at 150 dpi from a container (JPEG at
// quality 75 and ML10), each beside the bare library call it rests on over the
// same bytes, and encoding a page from a spool file into a container.
//
// Goal: a page load within 1.2 times the bare library time. Compare
//   LoadPage/Jpeg with Bare/LibjpegDecompress, LoadPage/Ml10 with Bare/LzoDecompressSafe.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <lzo/lzo1x.h>

#include "documents/PageContainer.h"
#include "imaging/JpegFile.h"
#include "imaging/Rotate.h"
#include "spool/SpoolPage.h"

namespace {

constexpr uint32_t kWidth = 1240;   // A4 at 150 dpi
constexpr uint32_t kHeight = 1754;

uint32_t Random(uint32_t& state) { return state = state * 1664525u + 1013904223u; }

// Does pixel (x, y) from the top fall on ink? Lines of text: words of glyphs made
// of stems and bars, with margins, like a printed page.
bool Ink(uint32_t x, uint32_t y, const std::vector<uint8_t>& glyphs) {
  if (x < 120 || x >= kWidth - 120 || y < 150 || y >= kHeight - 150) return false;
  const uint32_t line = (y - 150) / 30, inLine = (y - 150) % 30;
  if (inLine >= 18) return false;
  const uint32_t cell = (x - 120) / 11, inCell = (x - 120) % 11;
  const uint8_t glyph = glyphs[(line * 97 + cell) % glyphs.size()];
  if (glyph == 0 || inCell >= 9) return false;  // a space, or the gap between glyphs
  return ((glyph & 1) && inCell < 2) || ((glyph & 2) && inCell >= 7) ||
         ((glyph & 4) && inLine < 2) || ((glyph & 8) && inLine >= 8 && inLine < 10) ||
         ((glyph & 16) && inLine >= 16) || ((glyph & 32) && inCell + inLine / 2 == 8);
}

std::vector<uint8_t> Glyphs() {
  std::vector<uint8_t> glyphs(4001);
  uint32_t state = 42;
  for (auto& g : glyphs) g = (Random(state) >> 24) % 7 == 0 ? 0 : static_cast<uint8_t>(Random(state) >> 26);
  return glyphs;
}

imaging::Bitmap MonoPage() {
  const auto glyphs = Glyphs();
  imaging::Bitmap page;
  page.Allocate(kWidth, kHeight, 1);
  std::memset(page.bits.data(), 0, page.bits.size());
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x)
      if (!Ink(x, y, glyphs)) page.Row(kHeight - 1 - y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return page;
}

// Text in dark blue with a colour photograph-like block in the middle.
imaging::Bitmap ColourPage() {
  const auto glyphs = Glyphs();
  imaging::Bitmap page;
  page.Allocate(kWidth, kHeight, 24);
  page.ClearRowPadding();
  uint32_t state = 7;
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = page.Row(kHeight - 1 - y);
    for (uint32_t x = 0; x < kWidth; ++x, row += 3) {
      if (x >= 300 && x < 940 && y >= 600 && y < 1080) {
        const uint32_t noise = Random(state) >> 28;
        row[0] = static_cast<uint8_t>((x - 300) * 255 / 640 + noise);
        row[1] = static_cast<uint8_t>(128 + ((x * y) >> 10) % 64 + noise);
        row[2] = static_cast<uint8_t>((y - 600) * 255 / 480);
      } else if (Ink(x, y, glyphs)) {
        row[0] = 90, row[1] = 30, row[2] = 20;
      } else {
        row[0] = row[1] = row[2] = 255;
      }
    }
  }
  return page;
}

// A scratch folder for the containers and spool files of the run.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "folio-bench-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()));
  }();
  return folder;
}

struct Fixture {
  std::vector<uint8_t> jpegBody;
  std::vector<uint8_t> ml10Body;
  std::string container;  // page 0 JPEG, page 1 ML10

  Fixture() {
    const imaging::Bitmap colour = ColourPage();
    const imaging::Bitmap mono = MonoPage();
    imaging::EncodeJpeg(colour, imaging::kJpegPageQuality, &jpegBody);
    documents::EncodeMl10Body(mono, &ml10Body);
    container = Folder() + "/bench.pgx";
    documents::PageContainer writer;
    writer.Begin(container);
    writer.AppendPage(colour);
    writer.AppendPage(mono);
    writer.Finish();
    // The same pages as spool files, for the encoding benchmarks.
    spool::WritePage(Folder() + "/colour", 1, colour);
    spool::WritePage(Folder() + "/mono", 1, mono);
  }
};

const Fixture& Pages() {
  static const Fixture fixture;
  return fixture;
}

void LoadPage(benchmark::State& state, int page) {
  documents::PageContainer container;
  if (container.Open(Pages().container) != documents::ContainerStatus::kOk) {
    state.SkipWithError("no container");
    return;
  }
  imaging::Bitmap bitmap;
  for (auto _ : state) {
    if (container.LoadPage(page, &bitmap) != documents::ContainerStatus::kOk) {
      state.SkipWithError("page did not load");
      return;
    }
    benchmark::DoNotOptimize(bitmap.bits.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(page == 0 ? "pages/s, JPEG q75" : "pages/s, ML10");
}

void BM_LoadPageJpeg(benchmark::State& state) { LoadPage(state, 0); }
void BM_LoadPageMl10(benchmark::State& state) { LoadPage(state, 1); }

// The bare libjpeg-turbo decompression of the same JPEG bytes: default output
// (RGB), rows into a buffer allocated once.
void BM_BareLibjpegDecompress(benchmark::State& state) {
  const std::vector<uint8_t>& jpeg = Pages().jpegBody;
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * 3 * kHeight);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + static_cast<size_t>(cinfo.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pages/s, reference for LoadPageJpeg");
}

// The bare bounds-checked LZO decompression of the same ML10 block.
void BM_BareLzoDecompressSafe(benchmark::State& state) {
  const std::vector<uint8_t>& body = Pages().ml10Body;
  lzo_init();
  std::vector<uint8_t> raw(imaging::RowStride(kWidth, 1) * kHeight);
  for (auto _ : state) {
    lzo_uint length = raw.size();
    lzo1x_decompress_safe(body.data() + documents::kMl10HeaderSize, body.size() - documents::kMl10HeaderSize,
                          raw.data(), &length, nullptr);
    benchmark::DoNotOptimize(raw.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pages/s, reference for LoadPageMl10");
}

// A spool page file read, turned (argument: rotation), encoded and appended.
void EncodeSpoolPage(benchmark::State& state, const std::string& name) {
  const std::string base = Folder() + "/" + name;
  Pages();
  // Every append reads the next number of the series: links to the one page file.
  for (int n = 2; n <= documents::kMaxPages; ++n)
    if (link(spool::PagePath(base, 1).c_str(), spool::PagePath(base, n).c_str()) != 0 && errno != EEXIST) {
      state.SkipWithError("cannot link spool pages");
      return;
    }
  const int rotation = static_cast<int>(state.range(0));
  documents::PageContainer container;
  container.Begin(Folder() + "/" + name + ".pgx");
  for (auto _ : state) {
    if (container.PageCount() == documents::kMaxPages) {
      state.PauseTiming();
      container.Begin(Folder() + "/" + name + ".pgx");
      state.ResumeTiming();
    }
    if (container.AppendSpoolPage(base, rotation, /*deleteSpoolFile=*/false) != documents::ContainerStatus::kOk) {
      state.SkipWithError("append failed");
      return;
    }
  }
  container.Close();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(rotation ? "pages/s, turned" : "pages/s");
}

void BM_EncodeSpoolPageJpeg(benchmark::State& state) { EncodeSpoolPage(state, "colour"); }
void BM_EncodeSpoolPageMl10(benchmark::State& state) { EncodeSpoolPage(state, "mono"); }

// A quarter turn of the page alone (argument: bits per pixel).
void BM_RotatePage(benchmark::State& state) {
  const imaging::Bitmap page = state.range(0) == 24 ? ColourPage() : MonoPage();
  imaging::Bitmap turned;
  for (auto _ : state) {
    imaging::RotateBitmap(page, imaging::kRotateCounterClockwise, &turned);
    benchmark::DoNotOptimize(turned.bits.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pages/s");
}

BENCHMARK(BM_LoadPageJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpegDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPageMl10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLzoDecompressSafe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeSpoolPageJpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeSpoolPageMl10)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotatePage)->Arg(24)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const auto& pages = Pages();
  std::printf("A4 page at 150 dpi: %ux%u; JPEG q75 body %zu bytes, ML10 body %zu bytes\n", kWidth, kHeight,
              pages.jpegBody.size(), pages.ml10Body.size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
  return 0;
}
