// Where the pages of a PDF export come from: the pages of a document as they were
// stored (the records of a page container, the file of a single picture) or white
// pages (a blank page, a metafile), read one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace documents {
class ViewDocument;
}

namespace pdf {

// One page as it goes into the PDF.
struct StoredPage {
  enum class Kind {
    kJpeg,    // `jpeg` holds the JPEG file, copied into the PDF as it is
    kOneBit,  // `bitmap` holds the one-bit page
    kPixels,  // `bitmap` holds a 24-bit picture (BMP, GIF)
    kWhite,   // nothing: a white page
  };
  Kind kind = Kind::kWhite;
  std::vector<uint8_t> jpeg;
  imaging::Bitmap bitmap;
  // The page in page units; the picture covers all of it.
  uint32_t width = 0;
  uint32_t height = 0;
  // A page whose record cannot be read: white, as the window shows it.
  bool unreadable = false;
};

class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual int PageCount() const = 0;
  // Reads page `index`. A page that cannot be decoded comes back white with
  // `unreadable` set; false, with *error, only when the source itself fails.
  virtual bool Read(int index, StoredPage* page, std::string* error) = 0;
};

// The pages of a page container file; null with *error when it cannot be opened.
std::unique_ptr<PageSource> OpenContainerPages(const std::string& path, std::string* error);
// One picture file as one page: a JPEG as it is, a BMP or the first image of a GIF
// (on its logical screen) as pixels.
std::unique_ptr<PageSource> OpenPicturePage(const std::string& path, std::string* error);
// White pages of one size.
std::unique_ptr<PageSource> WhitePages(int count, uint32_t width, uint32_t height);

// A document file by what it holds: a page container, a picture, or a drawing
// document alone (a blank page's annotations: one blank page).
std::unique_ptr<PageSource> OpenDocumentPages(const std::string& path, std::string* error);

// The pages of what a view shows, read from its files.
std::unique_ptr<PageSource> PagesOf(const documents::ViewDocument& document, std::string* error);

}  // namespace pdf
