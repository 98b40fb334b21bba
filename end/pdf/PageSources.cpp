/*
 * Supplies the pages to export through PageSource. ContainerPages reads and decodes each container
 * record when asked. ReadyPages holds one StoredPage and hands a copy of it out for every index.
 * The Open functions choose a source from a file's leading bytes, and PagesOf chooses one from an
 * open document's kind. Records that cannot be decoded, drawing documents and metafiles become
 * white pages of a known size, so the export can go on.
 */
#include "pdf/PageSources.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "documents/Metafile.h"
#include "documents/PageContainer.h"
#include "documents/ViewDocument.h"
#include "drawing/DrawingFile.h"
#include "imaging/BmpFile.h"
#include "imaging/GifDecoder.h"
#include "imaging/JpegFile.h"

namespace pdf {

namespace {

// Larger picture files are refused rather than read into memory.
constexpr uint64_t kMaxPictureBytes = 256u << 20;

// Opened at the end so tellg gives the size. Files over 256 MiB, or whose size cannot be told, are
// refused before any memory is taken.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    *error = path + ": cannot open the file";
    return false;
  }
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > kMaxPictureBytes) {
    *error = path + ": the file is too large";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) {
    *error = path + ": cannot read the file";
    return false;
  }
  return true;
}

bool StartsWith(const std::vector<uint8_t>& bytes, const char* magic) {
  const size_t n = std::strlen(magic);
  return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

// Checks for the two bytes FF D8 that open every JPEG stream.
bool IsJpeg(const std::vector<uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

class ContainerPages : public PageSource {
 public:
  explicit ContainerPages(std::unique_ptr<documents::PageContainer> container) : container_(std::move(container)) {}

  int PageCount() const override { return container_->PageCount(); }

  // The record is read straight into page->jpeg. A JPEG with a usable header stays there
  // undecoded. Any other body is decoded into page->bitmap and its bytes dropped. A failed read, a
  // bad header or a failed decode is not an error: the page becomes an unreadable white page and
  // Read still returns true.
  bool Read(int index, StoredPage* page, std::string* error) override {
    *page = StoredPage();
    if (index < 0 || index >= container_->PageCount()) {
      *error = container_->Path() + ": no page " + std::to_string(index);
      return false;
    }
    std::vector<uint8_t>& body = page->jpeg;
    if (container_->ReadPageBody(index, &body) == documents::ContainerStatus::kOk) {
      if (documents::KindOfBody(body.data(), body.size()) == documents::PageKind::kJpeg) {
        imaging::JpegHeader header;
        if (imaging::ReadJpegHeader(body.data(), body.size(), &header) && header.width > 0 && header.height > 0) {
          return Keep(page, StoredPage::Kind::kJpeg, header.width, header.height);
        }
      } else if (documents::DecodePageBody(body.data(), body.size(), &page->bitmap) ==
                 documents::ContainerStatus::kOk) {
        body = {};
        return Keep(page, StoredPage::Kind::kOneBit, page->bitmap.width, page->bitmap.height);
      }
    }
    // What the window shows for a record it cannot decode: a white page.
    *page = StoredPage();
    page->unreadable = true;
    // Gets the size from WhitePageSize, which is given the container, the index and pointers to
    // the size kept from the page read last. The page takes whatever those members then hold.
    documents::WhitePageSize(*container_, index, &width_, &height_);
    page->width = width_;
    page->height = height_;
    return true;
  }

 private:
  // Remembers the size so a later unreadable page can take it over.
  bool Keep(StoredPage* page, StoredPage::Kind kind, uint32_t width, uint32_t height) {
    page->kind = kind;
    page->width = width_ = width;
    page->height = height_ = height;
    return true;
  }

  std::unique_ptr<documents::PageContainer> container_;
  // The size of the page read last, which a white page takes over.
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};

// Pages known before the export starts.
class ReadyPages : public PageSource {
 public:
  explicit ReadyPages(int count) : count_(count) {}
  // `page` stands for every one of the pages.
  StoredPage& Page() { return page_; }

  int PageCount() const override { return count_; }
  // Every call copies the shared page, pixels included, into a fresh bitmap, so each returned page
  // owns its bits. Running out of memory for that copy fails just like a bad index.
  bool Read(int index, StoredPage* page, std::string* error) override {
    if (index < 0 || index >= count_) {
      *error = "no page " + std::to_string(index);
      return false;
    }
    page->kind = page_.kind;
    page->jpeg = page_.jpeg;
    page->width = page_.width;
    page->height = page_.height;
    page->unreadable = page_.unreadable;
    page->bitmap.Reset();
    if (!page_.bitmap.empty()) {
      if (!page->bitmap.Allocate(page_.bitmap.width, page_.bitmap.height, page_.bitmap.bitsPerPixel)) {
        *error = "not enough memory for the picture";
        return false;
      }
      std::memcpy(page->bitmap.bits.data(), page_.bitmap.bits.data(), page_.bitmap.bits.size());
    }
    return true;
  }

 private:
  int count_;
  StoredPage page_;
};

}  // namespace

// A container that cannot be opened, or has no pages, gives null with the reason in *error.
std::unique_ptr<PageSource> OpenContainerPages(const std::string& path, std::string* error) {
  auto container = std::make_unique<documents::PageContainer>();
  const documents::ContainerStatus status = container->Open(path);
  if (status != documents::ContainerStatus::kOk) {
    *error = path + ": " + documents::Describe(status);
    return nullptr;
  }
  if (container->PageCount() == 0) {
    *error = path + ": the container has no pages";
    return nullptr;
  }
  return std::make_unique<ContainerPages>(std::move(container));
}

// The type is chosen by the leading bytes (FF D8, BM, GIF8), not the file name. A JPEG keeps its
// bytes undecoded with the size from its header, and a BMP is decoded into page.bitmap.
std::unique_ptr<PageSource> OpenPicturePage(const std::string& path, std::string* error) {
  auto pages = std::make_unique<ReadyPages>(1);
  StoredPage& page = pages->Page();
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return nullptr;
  if (IsJpeg(bytes)) {
    imaging::JpegHeader header;
    if (!imaging::ReadJpegHeader(bytes.data(), bytes.size(), &header) || header.width == 0 || header.height == 0) {
      *error = path + ": not a readable JPEG file";
      return nullptr;
    }
    page.kind = StoredPage::Kind::kJpeg;
    page.jpeg = std::move(bytes);
    page.width = header.width;
    page.height = header.height;
    return pages;
  }
  if (StartsWith(bytes, "BM")) {
    imaging::BmpReader reader;
    if (!reader.LoadMemory(bytes.data(), bytes.size(), &page.bitmap)) {
      *error = path + ": " + reader.ErrorText();
      return nullptr;
    }
    page.kind = StoredPage::Kind::kPixels;
    page.width = page.bitmap.width;
    page.height = page.bitmap.height;
    return pages;
  }
  if (StartsWith(bytes, "GIF8")) {
    imaging::GifDecoder decoder;
    int width = 0, height = 0;
    if (!decoder.LoadMemory(bytes.data(), bytes.size(), &width, &height) || width <= 0 || height <= 0) {
      *error = path + ": " + decoder.DescribeProblem();
      return nullptr;
    }
    // The page is the logical screen; the window stretches the first image over it.
    page.width = static_cast<uint32_t>(width);
    page.height = static_cast<uint32_t>(height);
    const std::optional<imaging::GifImage> image = decoder.NextImage();
    if (image && image->ToBitmap(&page.bitmap)) {
      page.kind = StoredPage::Kind::kPixels;
    } else {
      // The page is still returned when the first frame is missing or cannot become a bitmap: it
      // is an unreadable white page of the logical screen's size.
      page.unreadable = true;
    }
    return pages;
  }
  *error = path + ": not a JPEG, BMP or GIF file";
  return nullptr;
}

// Only the size is set, so the page carries no JPEG bytes and no bitmap.
std::unique_ptr<PageSource> WhitePages(int count, uint32_t width, uint32_t height) {
  auto pages = std::make_unique<ReadyPages>(count);
  pages->Page().width = width;
  pages->Page().height = height;
  return pages;
}

// Only the first four bytes decide, and a shorter file just has fewer bytes to match. Drawing
// documents become one blank-sized white page. The metafile is tried last, by loading it, after no
// magic matched.
std::unique_ptr<PageSource> OpenDocumentPages(const std::string& path, std::string* error) {
  std::vector<uint8_t> magic(4);
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = path + ": cannot open the file";
      return nullptr;
    }
    in.read(reinterpret_cast<char*>(magic.data()), 4);
    magic.resize(static_cast<size_t>(in.gcount()));
  }
  if (StartsWith(magic, documents::kContainerMagic)) return OpenContainerPages(path, error);
  if (drawing::StartsDrawingFile(magic.data(), magic.size())) return WhitePages(1, documents::kBlankPageWidth, documents::kBlankPageHeight);
  if (IsJpeg(magic) || StartsWith(magic, "BM") || StartsWith(magic, "GIF8")) return OpenPicturePage(path, error);
  if (const auto metafile = documents::LoadMetafile(path))
    return WhitePages(1, metafile->page.width, metafile->page.height);
  *error = path + ": not a page container, a picture or a drawing document";
  return nullptr;
}

// A blank document becomes one white page of the default size, whatever its kind. A container
// still being filled is refused. A metafile becomes one white page of the document's size, and any
// other kind gives an error.
std::unique_ptr<PageSource> PagesOf(const documents::ViewDocument& document, std::string* error) {
  using Kind = documents::ViewDocument::Kind;
  if (document.IsBlankPage() || document.GetKind() == Kind::kBlank)
    return WhitePages(1, documents::kBlankPageWidth, documents::kBlankPageHeight);
  switch (document.GetKind()) {
    case Kind::kContainer:
      if (document.Container() && document.Container()->GetState() == documents::PageContainer::State::kFilling) {
        *error = "the document is still being converted";
        return nullptr;
      }
      return OpenContainerPages(document.OutputPath(), error);
    case Kind::kJpeg:
    // Read from the output path like any picture file, so its type is decided by its leading
    // bytes.
    case Kind::kBitmap:  // kept as its JPEG copy
    case Kind::kGif: return OpenPicturePage(document.OutputPath(), error);
    case Kind::kMetafile: return WhitePages(1, document.Width(), document.Height());
    default: break;
  }
  *error = "no document is open";
  return nullptr;
}

}  // namespace pdf
