// JPEG files and page records, through our reader on libjpeg-turbo.
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/JpegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t width = 0, height = 0;
  // Run on its own so the size parser sees each input, whatever the full read does.
  imaging::ReadJpegSize(data, size, &width, &height);
  imaging::Bitmap bitmap;
  std::string error;
  if (imaging::ReadJpegMemory(data, size, &bitmap, &error, {1 << 20})) {
    unsigned sum = 0;
    // Reads every decoded byte so that sanitizers flag any left unset.
    for (size_t i = 0; i < bitmap.bits.size(); ++i) sum += bitmap.bits.data()[i];
    if (sum == 1) return 0;
  }
  return 0;
}
