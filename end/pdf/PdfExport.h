// The annotated document as a PDF: every page as it was stored (a JPEG page's own
// bytes, a one-bit page as one-bit rows), the page the size of the sheet it came
// from, and the page's drawing on top as paths and text, painted by the same
// drawing rules as the window (drawing::DrawingRenderer over PdfPageSurface).
//
// The size of a page: its picture at the resolution the picture stores (a JPEG's
// JFIF density), else at kDefaultDpi, the resolution the virtual printer prints
// at; a side longer than kMaxPageInches takes a higher resolution, since viewers
// refuse larger pages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pdf/PageSources.h"

namespace drawing {
class PageDrawing;
}

namespace pdf {

inline constexpr double kDefaultDpi = 150;
inline constexpr double kMaxPageInches = 200;
// Stored resolutions outside this range are taken as none stored.
inline constexpr double kMinStoredDpi = 10;
inline constexpr double kMaxStoredDpi = 10000;

struct PageResolution {
  double x = kDefaultDpi;  // dots per inch across
  double y = kDefaultDpi;  // and down
};
PageResolution ResolutionOf(const StoredPage& page);

struct ExportOptions {
  // The document information's title (the document's name); none when empty.
  std::string title;
  // Told after each page; returning false stops the export, leaving no file.
  std::function<bool(int pagesDone, int pageCount)> progress;
};

struct ExportResult {
  bool ok = false;
  int pages = 0;
  // Pages that could not be read and went in as white pages, as the window shows them.
  std::vector<int> unreadablePages;
  std::string error;
};

// Writes `pages` with `drawings` (drawing i on page i; pages without one have no
// annotations) to `path`. Nothing is written unless the whole export succeeds; a
// file already at `path` is replaced only then.
ExportResult ExportPdf(PageSource& pages, const std::vector<const drawing::PageDrawing*>& drawings,
                       const std::string& path, const ExportOptions& options = {});

// Whether a path names a PDF file: it ends in ".pdf", in any case.
bool IsPdfPath(const std::string& path);
// The format the save dialog offers beside the document's own.
inline constexpr char kPdfDialogFilter[] = "PDF (*.pdf)";
// The message box of an export that failed, followed by the reason.
inline constexpr char kPdfFailedText[] = "Failed to write the PDF file:\n";

}  // namespace pdf
