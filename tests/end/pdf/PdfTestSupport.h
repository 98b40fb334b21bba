// Helpers of the PDF export tests and benchmark: containers written record by
// record, the poppler and qpdf tools run on the result, and the measure by which a
// PDF page rendered by pdftoppm is compared with the window's picture of it.
#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "drawing/DrawRecord.h"

namespace pdf_test {

using Bytes = std::vector<uint8_t>;

// A freehand record of `kind` through `points` (page units); its corners are the
// points' bounds, as the window stores a stroke.
inline drawing::DrawRecord StrokeRecord(drawing::DrawKind kind, uint32_t pen, const std::vector<QPoint>& points) {
  drawing::DrawRecord r;
  r.kind = kind;
  r.pen = pen;
  r.fill = drawing::kNoFill;
  int l = INT_MAX, t = INT_MAX, rt = INT_MIN, b = INT_MIN;
  for (QPoint p : points) {
    l = std::min(l, p.x()), t = std::min(t, p.y());
    rt = std::max(rt, p.x()), b = std::max(b, p.y());
  }
  r.x1 = l, r.y1 = t, r.x2 = rt, r.y2 = b;
  r.SetStrokePoints(points);
  return r;
}

// A page container made of the given record bodies (JPEG files or ML10 blocks),
// exactly as they are given.
inline void WriteContainer(const std::string& path, const std::vector<Bytes>& bodies) {
  Bytes file = {'P', 'G', 'X', 'C'};
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(static_cast<uint32_t>(bodies.size()));
  for (const Bytes& body : bodies) {
    put32(static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
  }
  file.push_back(0x15);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

// Sets the JFIF density of a JPEG file made by our encoder (its APP0 comes first).
inline void SetJfifDensity(Bytes* jpeg, int unit, int x, int y) {
  if (jpeg->size() < 18 || (*jpeg)[2] != 0xFF || (*jpeg)[3] != 0xE0) std::abort();
  (*jpeg)[13] = static_cast<uint8_t>(unit);
  (*jpeg)[14] = static_cast<uint8_t>(x >> 8), (*jpeg)[15] = static_cast<uint8_t>(x);
  (*jpeg)[16] = static_cast<uint8_t>(y >> 8), (*jpeg)[17] = static_cast<uint8_t>(y);
}

struct ToolRun {
  int status = -1;  // -1: did not start or did not end
  std::string out;
  std::string err;
};

inline ToolRun RunTool(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  ToolRun run;
  if (!process.waitForStarted(10'000)) return run;
  if (!process.waitForFinished(120'000)) {
    process.kill();
    process.waitForFinished(5'000);
    return run;
  }
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = process.readAllStandardOutput().toStdString();
  run.err = process.readAllStandardError().toStdString();
  return run;
}

// Page `page` (from 1) of a PDF as pdftoppm renders it at `dpi`, its default
// anti-aliasing on (or poppler's other renderer, pdftocairo); `scratch` is a path
// prefix for the PNG file.
inline QImage RenderPage(const std::string& pdf, int page, double dpi, const std::string& scratch,
                         const QString& renderer = "pdftoppm") {
  const QString number = QString::number(page);
  const ToolRun run = RunTool(renderer, {"-r", QString::number(dpi), "-f", number, "-l", number, "-png",
                                           "-singlefile", QString::fromStdString(pdf),
                                           QString::fromStdString(scratch)});
  if (run.status != 0) return {};
  return QImage(QString::fromStdString(scratch + ".png")).convertToFormat(QImage::Format_RGB32);
}

// The lowest and highest value of each channel in the 3 x 3 neighbourhood of every
// pixel (width x height x 3 values each, red, green, blue).
struct NeighbourhoodRange {
  std::vector<uint8_t> low, high;
};
inline NeighbourhoodRange RangeOf(const QImage& image) {
  const int w = image.width(), h = image.height();
  std::vector<uint8_t> rowLow(size_t(w) * h * 3), rowHigh(rowLow.size());
  for (int j = 0; j < h; ++j) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(j));
    for (int i = 0; i < w; ++i)
      for (int c = 0; c < 3; ++c) {
        uint8_t lo = 255, hi = 0;
        for (int ii = std::max(0, i - 1); ii <= std::min(w - 1, i + 1); ++ii) {
          const uint8_t v = static_cast<uint8_t>(line[ii] >> (16 - 8 * c));
          lo = std::min(lo, v), hi = std::max(hi, v);
        }
        rowLow[(size_t(j) * w + i) * 3 + c] = lo, rowHigh[(size_t(j) * w + i) * 3 + c] = hi;
      }
  }
  NeighbourhoodRange range{std::vector<uint8_t>(rowLow.size()), std::vector<uint8_t>(rowLow.size())};
  for (int j = 0; j < h; ++j)
    for (size_t k = 0; k < size_t(w) * 3; ++k) {
      uint8_t lo = 255, hi = 0;
      for (int jj = std::max(0, j - 1); jj <= std::min(h - 1, j + 1); ++jj)
        lo = std::min(lo, rowLow[size_t(jj) * w * 3 + k]), hi = std::max(hi, rowHigh[size_t(jj) * w * 3 + k]);
      range.low[size_t(j) * w * 3 + k] = lo, range.high[size_t(j) * w * 3 + k] = hi;
    }
  return range;
}

// The fidelity measure: the share of pixels of `region` at which each picture shows
// a colour that the other shows within one pixel of there, or a blend of such
// colours, to 16 levels on every channel. Anti-aliased edges and a resampled
// picture (poppler blends each row of an image with its neighbour by a few per
// cent, even at 1:1) pass; a stroke, a fill or a glyph that is missing, in another
// colour, or two pixels or more away does not. Empty region: the whole picture.
inline double Fidelity(const QImage& a, const QImage& b, QRect region = {}) {
  if (a.size() != b.size() || a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  if (region.isEmpty()) region = x.rect();
  region &= x.rect();
  const NeighbourhoodRange rx = RangeOf(x), ry = RangeOf(y);
  const int w = x.width();
  auto within = [w](const QImage& p, const NeighbourhoodRange& q, int i, int j) {
    const QRgb v = reinterpret_cast<const QRgb*>(p.constScanLine(j))[i];
    for (int c = 0; c < 3; ++c) {
      const int value = static_cast<uint8_t>(v >> (16 - 8 * c));
      const size_t at = (size_t(j) * w + i) * 3 + c;
      if (value < q.low[at] - 16 || value > q.high[at] + 16) return false;
    }
    return true;
  };
  int64_t good = 0;
  for (int j = region.top(); j <= region.bottom(); ++j)
    for (int i = region.left(); i <= region.right(); ++i) good += within(x, ry, i, j) && within(y, rx, i, j);
  return static_cast<double>(good) / (static_cast<double>(region.width()) * region.height());
}

// The plain measure: pixels whose channels all lie within 16 levels.
inline double Within16(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  int64_t good = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      good += std::abs(qRed(p) - qRed(q)) <= 16 && std::abs(qGreen(p) - qGreen(q)) <= 16 &&
              std::abs(qBlue(p) - qBlue(q)) <= 16;
    }
  return static_cast<double>(good) / (static_cast<double>(x.width()) * x.height());
}

}  // namespace pdf_test
