// ML10 page bodies: header checks and bounds-checked LZO decompression. A page
// that decodes must survive encoding and decoding again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "documents/PageContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Every input is taken as an ML10 block.
  std::vector<uint8_t> body(size < 4 ? 4 : size);
  if (size) std::memcpy(body.data(), data, size);
  std::memcpy(body.data(), "ML10", 4);
  imaging::Bitmap page;
  if (documents::DecodePageBody(body.data(), body.size(), &page, nullptr, {1 << 22}) !=
      documents::ContainerStatus::kOk)
    return 0;
  std::vector<uint8_t> again;
  if (!documents::EncodeMl10Body(page, &again)) std::abort();
  imaging::Bitmap back;
  if (documents::DecodePageBody(again.data(), again.size(), &back) != documents::ContainerStatus::kOk ||
      back.bits.size() != page.bits.size() ||
      std::memcmp(back.bits.data(), page.bits.data(), page.bits.size()) != 0)
    std::abort();
  return 0;
}
