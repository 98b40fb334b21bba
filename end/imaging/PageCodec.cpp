#include "imaging/PageCodec.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <new>

namespace imaging {
namespace {

bool LzoReady() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

}  // namespace

size_t PageCodec::Compress(const uint8_t* src, size_t sourceLength, uint8_t* dst) {
  if (!LzoReady()) return 0;
  // Work memory per call: compression runs once per printed page.
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[LZO1X_1_MEM_COMPRESS]);
  if (!work) return 0;
  static const uint8_t kEmpty = 0;
  lzo_uint length = 0;
  if (lzo1x_1_compress(sourceLength ? src : &kEmpty, sourceLength, dst, &length, work.get()) !=
      LZO_E_OK)
    return 0;
  return length;
}

long PageCodec::Decompress(const uint8_t* src, size_t sourceLength, uint8_t* dst,
                           size_t capacity) {
  if (!LzoReady() || sourceLength == 0) return -1;
  // The library wants a valid pointer even when nothing may be written.
  uint8_t spare = 0;
  lzo_uint length = capacity;
  if (lzo1x_decompress_safe(src, sourceLength, capacity ? dst : &spare, &length, nullptr) !=
      LZO_E_OK)
    return -1;
  return static_cast<long>(length);
}

}  // namespace imaging
