/*
 * Streams a PageSource and its drawings into a PDF, one page at a time. ExportPdf builds an
 * Exporter, and its Run first reserves the catalog, page tree and info numbers. For each page it
 * writes the picture, the deflated content stream and the page dictionary. Only after the last
 * page does it write the fonts, the shared blend graphics states, the page tree, the catalog and
 * the info. The blend-state numbers are reserved when a page first uses a mix, so pages can name
 * them before they are written. ResolutionOf gives the dots per inch that turn page units into
 * points.
 */
#include "pdf/PdfExport.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "imaging/JpegFile.h"
#include "pdf/ContentStream.h"
#include "pdf/Deflate.h"
#include "pdf/EmbeddedFonts.h"
#include "pdf/PageImages.h"
#include "pdf/PdfFile.h"
#include "pdf/PdfPageSurface.h"

namespace pdf {

namespace {

constexpr double kPointsPerInch = 72;
constexpr char kImageName[] = "/Page";

// Unit 1 counts dots per inch and unit 2 dots per centimetre, for example 118 per centimetre gives
// 299.72 dpi. Any other unit, or a result outside kMinStoredDpi to kMaxStoredDpi, gives 0, meaning
// none stored.
double StoredDpi(int unit, uint16_t density) {
  double dpi = 0;
  if (unit == 1) dpi = density;
  else if (unit == 2) dpi = density * 2.54;
  return dpi >= kMinStoredDpi && dpi <= kMaxStoredDpi ? dpi : 0;
}

// The date is in UTC with a trailing Z and already in parentheses, so it goes into the info
// dictionary as a literal string.
std::string CreationDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "(D:%Y%m%d%H%M%SZ)", &utc);
  return text;
}

// The graphics states of the mixes, written once and named by every page that uses
// them.
struct BlendStates {
  // Object numbers, 0 while no page has used the mix.
  int multiply = 0;
  int difference = 0;
};

class Exporter {
 public:
  // Only references are kept, so the pages, drawings and options must outlive Run. fonts_ is
  // handed file_, which is declared before it and so is constructed first.
  Exporter(PageSource& pages, const std::vector<const drawing::PageDrawing*>& drawings, const ExportOptions& options)
      : pages_(pages), drawings_(drawings), options_(options), fonts_(file_) {}

  ExportResult Run(const std::string& path) {
    ExportResult result;
    const int count = pages_.PageCount();
    if (count <= 0) {
      result.error = "the document has no pages";
      return result;
    }
    if (!file_.Create(path, &result.error)) return result;
    // These are reserved before any page so that each page can name the page tree as its /Parent;
    // all three are written after the last page.
    const int catalog = file_.Reserve(), pageTree = file_.Reserve(), info = file_.Reserve();
    std::vector<int> pageObjects;
    for (int index = 0; index < count; ++index) {
      StoredPage page;
      // On a source failure, Read's error is returned without Finish, and the PdfFile destructor
      // removes the partial file.
      if (!pages_.Read(index, &page, &result.error)) return result;
      const drawing::PageDrawing* drawing =
          index < static_cast<int>(drawings_.size()) ? drawings_[static_cast<size_t>(index)] : nullptr;
      if (!WritePage(page, drawing, pageTree, &pageObjects, &result.error)) return result;
      // The flag may come from Read or from WritePage, for a JPEG it could not use.
      if (page.unreadable) result.unreadablePages.push_back(index);
      // After a failed write the remaining pages are skipped and progress is not told; Finish then
      // reports the first failure.
      if (file_.Failed()) break;
      // Cancelling returns before Finish, so the temporary file is unlinked and nothing reaches
      // `path`.
      if (options_.progress && !options_.progress(index + 1, count)) {
        result.error = "the export was cancelled";
        return result;
      }
    }
    if (!fonts_.WriteAll(&result.error)) return result;
    // The states are written only if some page reserved them; Finish fails on any reserved number
    // left unwritten.
    if (blend_.multiply) file_.WriteObject(blend_.multiply, "<< /Type /ExtGState /BM /Multiply >>");
    if (blend_.difference) file_.WriteObject(blend_.difference, "<< /Type /ExtGState /BM /Difference >>");
    std::string kids;
    for (int object : pageObjects) kids += std::to_string(object) + " 0 R ";
    file_.WriteObject(pageTree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageObjects.size()) +
                                    " >>");
    file_.WriteObject(catalog, "<< /Type /Catalog /Pages " + std::to_string(pageTree) + " 0 R >>");
    // The version macro is pasted in by string-literal concatenation.
    std::string information = "<< /Producer (folio " FOLIO_VERSION ") /CreationDate " + CreationDate();
    // TextString picks a literal string for printable ASCII and UTF-16BE hex for anything else.
    if (!options_.title.empty()) information += " /Title " + TextString(options_.title);
    file_.WriteObject(info, information + " >>");
    if (!file_.Finish(catalog, info, &result.error)) return result;
    result.ok = true;
    result.pages = static_cast<int>(pageObjects.size());
    return result;
  }

 private:
  // `page` is not const because a JPEG that yields no image is marked unreadable here.
  bool WritePage(StoredPage& page, const drawing::PageDrawing* drawing, int pageTree, std::vector<int>* pageObjects,
                 std::string* error) {
    ImageStream image;
    bool hasImage = false;
    switch (page.kind) {
      case StoredPage::Kind::kJpeg: {
        imaging::JpegHeader header;
        // A JPEG whose header or image cannot be used becomes a white page flagged unreadable
        // rather than an error. For one-bit and pixel pages, a failed image is taken as out of
        // memory below.
        hasImage = imaging::ReadJpegHeader(page.jpeg.data(), page.jpeg.size(), &header) &&
                   JpegImage(page.jpeg, header, &image);
        // Colours the window cannot show either: a white page.
        if (!hasImage) page.unreadable = true;
        break;
      }
      case StoredPage::Kind::kOneBit: hasImage = OneBitImage(page.bitmap, &image); break;
      case StoredPage::Kind::kPixels: hasImage = ColourImage(page.bitmap, &image); break;
      case StoredPage::Kind::kWhite: break;
    }
    if (page.kind != StoredPage::Kind::kWhite && page.kind != StoredPage::Kind::kJpeg && !hasImage) {
      *error = "not enough memory for page " + std::to_string(pageObjects->size() + 1);
      return false;
    }
    // Zero sizes become 1 so that neither the scale nor the MediaBox comes out zero.
    const double width = std::max<uint32_t>(page.width, 1), height = std::max<uint32_t>(page.height, 1);
    const PageResolution dpi = ResolutionOf(page);
    // These are points per page unit. For example, a 1275 by 1650 page at 150 dpi gives sx = sy =
    // 0.48 and a MediaBox of 612 by 792 points.
    const double sx = kPointsPerInch / dpi.x, sy = kPointsPerInch / dpi.y;
    const double pageWidth = width * sx, pageHeight = height * sy;

    std::string resources;
    if (hasImage) {
      // The picture is written at once, so its bytes need not be kept past this page.
      const int object = file_.Reserve();
      file_.WriteStream(object, image.entries, image.data, image.size);
      resources += "/XObject << " + std::string(kImageName) + " " + std::to_string(object) + " 0 R >> ";
    }
    // The page in page units, y down, from the top left corner.
    ContentStream content;
    content.Save();
    // This maps page unit (x, y) to (x·sx, pageHeight − y·sy), which puts the origin at the top
    // left with y growing down.
    content.Transform(sx, 0, 0, -sy, 0, pageHeight);
    if (hasImage) {
      content.Save();
      // An image fills the unit square. This maps (u, v) to (width·u, height − height·v),
      // stretching it over the whole page and flipping it back upright inside the y-down space.
      content.Transform(width, 0, 0, -height, 0, height);
      content.DrawXObject(kImageName);
      content.Restore();
    }
    PdfPageSurface surface(content, fonts_);
    // The drawing is painted after the picture, so it lies on top in the same page units. The
    // surface records which fonts and mixes it used for the resources below.
    if (drawing) drawing::DrawingRenderer(surface).PaintShared(*drawing);
    content.Restore();

    if (!surface.FontsUsed().empty()) {
      resources += "/Font << ";
      // Only references go here; the font objects themselves are written by WriteAll after all
      // pages.
      for (int font : surface.FontsUsed())
        resources += fonts_.ResourceName(font) + " " + std::to_string(fonts_.ObjectNumber(font)) + " 0 R ";
      resources += ">> ";
    }
    if (surface.UsesMultiply() || surface.UsesDifference()) {
      resources += "/ExtGState << ";
      if (surface.UsesMultiply()) {
        // Each blend state is reserved once, on the first page of the whole export that uses it.
        if (!blend_.multiply) blend_.multiply = file_.Reserve();
        resources += std::string(kMultiplyState) + " " + std::to_string(blend_.multiply) + " 0 R ";
      }
      if (surface.UsesDifference()) {
        if (!blend_.difference) blend_.difference = file_.Reserve();
        resources += std::string(kDifferenceState) + " " + std::to_string(blend_.difference) + " 0 R ";
      }
      resources += ">> ";
    }
    const std::vector<uint8_t> packed = Deflate(content.Text());
    // An empty result from Deflate is taken as out of memory.
    if (packed.empty()) {
      *error = "not enough memory for page " + std::to_string(pageObjects->size() + 1);
      return false;
    }
    const int contents = file_.Reserve();
    file_.WriteStream(contents, "/Filter /FlateDecode", packed.data(), packed.size());
    const int object = file_.Reserve();
    file_.WriteObject(object, "<< /Type /Page /Parent " + std::to_string(pageTree) + " 0 R /MediaBox [0 0 " +
                                  Number(pageWidth) + " " + Number(pageHeight) + "] /Resources << " + resources +
                                  ">> /Contents " + std::to_string(contents) + " 0 R >>");
    pageObjects->push_back(object);
    return true;
  }

  PageSource& pages_;
  const std::vector<const drawing::PageDrawing*>& drawings_;
  const ExportOptions& options_;
  PdfFile file_;
  EmbeddedFonts fonts_;
  BlendStates blend_;
};

}  // namespace

// Uses a readable JPEG's density when both axes are valid, else kDefaultDpi. It then raises the
// resolution so no side exceeds kMaxPageInches: a side of 60000 units at 150 dpi would be 400
// inches, so it takes 300 dpi and becomes 200 inches.
PageResolution ResolutionOf(const StoredPage& page) {
  PageResolution dpi;
  if (page.kind == StoredPage::Kind::kJpeg) {
    imaging::JpegHeader header;
    if (imaging::ReadJpegHeader(page.jpeg.data(), page.jpeg.size(), &header)) {
      const double x = StoredDpi(header.densityUnit, header.xDensity);
      const double y = StoredDpi(header.densityUnit, header.yDensity);
      if (x > 0 && y > 0) dpi = {x, y};
    }
  }
  dpi.x = std::max(dpi.x, page.width / kMaxPageInches);
  dpi.y = std::max(dpi.y, page.height / kMaxPageInches);
  return dpi;
}

ExportResult ExportPdf(PageSource& pages, const std::vector<const drawing::PageDrawing*>& drawings,
                       const std::string& path, const ExportOptions& options) {
  return Exporter(pages, drawings, options).Run(path);
}

bool IsPdfPath(const std::string& path) {
  // Compares the last four characters lower-cased, so ".PDF" and ".Pdf" match.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".pdf";
}

}  // namespace pdf
