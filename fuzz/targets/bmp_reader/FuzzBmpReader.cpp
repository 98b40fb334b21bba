// BMP files as they arrive from peers.
#include <cstddef>
#include <cstdint>

#include "imaging/BmpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imaging::BmpReader reader;
  reader.SetLimits({1 << 20});
  imaging::Bitmap bitmap;
  if (reader.LoadMemory(data, size, &bitmap)) {
    // Touch every byte, so that anything left unset shows up under the sanitizers.
    unsigned sum = 0;
    for (size_t i = 0; i < bitmap.bits.size(); ++i) sum += bitmap.bits.data()[i];
    if (sum == 1) return 0;
  }
  return 0;
}
