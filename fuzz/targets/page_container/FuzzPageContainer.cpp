// Page containers from peers: open, then read every page the way the view does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "documents/PageContainer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  documents::PageContainer container;
  container.SetLimits({1 << 20});
  if (container.OpenMemory(std::vector<uint8_t>(data, data + size)) != documents::ContainerStatus::kOk)
    return 0;
  imaging::Bitmap page;
  for (int i = 0; i < container.PageCount() && i < 16; ++i) {
    documents::PageInfo info;
    container.GetPageInfo(i, &info);
    container.LoadPage(i, &page);
  }
  return 0;
}
