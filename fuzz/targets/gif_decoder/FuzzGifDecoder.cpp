// GIF files: load, then walk the images the way an animation plays them.
#include <cstddef>
#include <cstdint>

#include "imaging/GifDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  imaging::GifDecoder decoder;
  decoder.SetLimits({1 << 20});
  if (!decoder.LoadMemory(data, size)) return 0;
  for (int i = 0; i < 8; ++i) {
    const auto image = decoder.NextImage();
    if (!image) continue;
    imaging::Bitmap bitmap;
    image->ToBitmap(&bitmap);
  }
  return 0;
}
