// What the virtual printer's driver does with a print job: every page of a PDF
// rendered at a fixed resolution and written as the next spool page file, pages
// that hold only black and white as one-bit files, then the end marker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace vellum {

// 150 dots per inch: an A4 page is 1240 × 1754 pixels, sharp enough for text at
// the zoom a classroom uses and small enough to turn pages at once.
inline constexpr double kDotsPerInch = 150.0;

// Name of the settings file in the driver's folder, its section and key.
inline constexpr char kIniName[] = "VellumDriver.ini";
inline constexpr char kIniSection[] = "KX";
inline constexpr char kIniKey[] = "path";
// Used when the settings file names no folder.
inline constexpr char kDefaultSpoolFolder[] = "/var/spool/vellum/";
// The base name of every file of the series.
inline constexpr char kSpoolBaseName[] = "vl983";

// The spool base path ("<folder>vl983") from the settings file in `driverFolder`
// (ending in a separator). A folder without a trailing separator gets '/'.
std::string SpoolBaseFromIni(const std::string& driverFolder);

// The driver folder named by a device URI "vellum:<folder>" (also
// "vellum://<folder>"), with a trailing '/'; empty for any other URI.
std::string DriverFolderFromUri(const std::string& uri);

// True when every pixel of a 24-bit page is pure black or pure white.
bool IsBlackAndWhite(const imaging::Bitmap& page);
// REQUIRES: IsBlackAndWhite(page). Packs the page into one bit per pixel.
bool ToOneBit(const imaging::Bitmap& page, imaging::Bitmap* out);

struct RenderResult {
  bool ok = false;
  int pages = 0;        // page files written
  int oneBitPages = 0;  // of them KXBI
  std::string error;
};

// Renders the PDF in `bytes` page by page into "<spoolBase>.<n>" from n = 1 and
// then writes the end marker. `pageWritten` (may be empty) runs after each page.
RenderResult RenderPdfToSpool(const std::vector<char>& bytes, const std::string& spoolBase,
                              double dotsPerInch = kDotsPerInch,
                              const std::function<void(int page)>& pageWritten = {});

}  // namespace vellum
