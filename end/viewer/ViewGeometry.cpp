/*
 * Computes the page view's total scroll size for each zoom mode and maps points between page and
 * client pixels, with no window involved. Total sends a ZoomInput to the fixed-ratio table, a
 * plain percentage, or one of the two fit routines; ZoomTotal and ResizeTotal differ only in the
 * fit-width correction. The remaining functions clamp scroll positions, turn received fractions
 * into positions and build the page label.
 */
#include "viewer/ViewGeometry.h"

#include <algorithm>
#include <cmath>

#include "protocol/Action.h"

namespace viewer {

namespace {

// Total size of the fixed percentages: numerator and denominator per mode.
struct Ratio {
  int numerator, denominator;
};
// Indexed by mode 0 to 8 (kZoom400 to kZoom40), so its order must follow the ZoomMode enum; mode 6
// gives 3/4.
constexpr Ratio kFixedModes[] = {{4, 1}, {3, 1}, {2, 1}, {1, 1}, {9, 10},
                                 {8, 10}, {3, 4}, {1, 2}, {2, 5}};

int Scaled(int value, int numerator, int denominator) {
  // Widens to 64 bits before multiplying, so a large size times a numerator cannot overflow int;
  // the quotient truncates toward zero.
  return static_cast<int>(int64_t{value} * numerator / denominator);
}

// Fit width: the page as wide as the client area, corrected for the vertical
// scroll bar that the new height does or does not need. `secondCorrection` is
// what is taken off when the page turns out taller than the client area.
QSize FitWidth(const ZoomInput& in, int secondCorrection) {
  const QSize page = in.page;
  // Guards the division when the page has a height but zero width.
  const int pageWidth = std::max(page.width(), 1);
  // Example: client 800 × 600, page 1000 × 1400, current total 2000 high: width 798 + 16 = 814,
  // height 1139 is over 600, so width drops to 798 (zoom) or 796 (resize), height 1117 or 1114.
  int width = in.client.width() - 2;
  auto heightOf = [&](int w) { return Scaled(w, page.height(), pageWidth); };
  int height = heightOf(width);
  if (in.currentTotal.height() > in.client.height()) {
    width += in.bars.vertical;
    height = heightOf(width);
  }
  if (height > in.client.height()) {
    width -= secondCorrection;
    height = heightOf(width);
  }
  return {width, height};
}

QSize FitHeight(const ZoomInput& in) {
  const QSize page = in.page;
  const int pageHeight = std::max(page.height(), 1);
  // Mirrors FitWidth with the horizontal bar, but takes off the same amount for zoom and resize.
  int height = in.client.height() - 2;
  auto widthOf = [&](int h) { return Scaled(h, page.width(), pageHeight); };
  int width = widthOf(height);
  if (in.currentTotal.width() > in.client.width()) {
    height += in.bars.horizontal;
    width = widthOf(height);
  }
  if (width > in.client.width()) {
    height -= in.bars.horizontal;
    width = widthOf(height);
  }
  return {width, height};
}

std::optional<QSize> Total(const ZoomInput& in, bool resize) {
  // Only both sides zero means no page; a zero on one side still reaches the fit routines, whose
  // max(…, 1) guards keep the division defined.
  if (in.page.width() == 0 && in.page.height() == 0) return std::nullopt;
  if (!IsEffectiveZoomMode(in.mode)) return std::nullopt;
  if (in.mode == kZoomFitWidth)
    return FitWidth(in, resize ? in.bars.vertical + 2 : in.bars.vertical);
  if (in.mode == kZoomFitHeight) return FitHeight(in);
  // Any effective mode above 8 that reaches here is 21 to 799 and scales by mode/100, so 150 gives
  // page × 150 / 100; the frame is added after scaling and never scales.
  const Ratio r = in.mode <= kZoom40 ? kFixedModes[in.mode] : Ratio{in.mode, 100};
  const int frame = 2 * kPageFrame;
  return QSize(Scaled(in.page.width(), r.numerator, r.denominator) + frame,
               Scaled(in.page.height(), r.numerator, r.denominator) + frame);
}

}  // namespace

bool IsEffectiveZoomMode(int mode) {
  return (mode >= kZoom400 && mode <= kZoomFitHeight) ||
         (mode >= kZoomPercentFirst && mode <= kZoomPercentLast);
}

std::optional<QSize> ZoomTotal(const ZoomInput& input) { return Total(input, false); }

std::optional<QSize> ResizeTotal(const ZoomInput& input) { return Total(input, true); }

double PageMapping::Scale() const {
  // A page without a positive size maps at scale 1.
  if (page.width() <= 0 || page.height() <= 0) return 1.0;
  const double sx = static_cast<double>(viewport.width()) / page.width();
  const double sy = static_cast<double>(viewport.height()) / page.height();
  // The smaller ratio keeps the page's aspect: a viewport of 800 × 1000 over a 1000 × 1000 page
  // gives 0.8 on both axes.
  return std::min(sx, sy);
}

QPoint PageMapping::ToClient(QPoint p) const {
  const double s = Scale();
  return QPoint(static_cast<int>(std::lround(p.x() * s)) - scroll.x(),
                static_cast<int>(std::lround(p.y() * s)) - scroll.y());
}

QPoint PageMapping::ToPage(QPoint p) const {
  const double s = Scale();
  // Adds the scroll back before dividing, undoing ToClient up to rounding.
  return QPoint(static_cast<int>(std::lround((p.x() + scroll.x()) / s)),
                static_cast<int>(std::lround((p.y() + scroll.y()) / s)));
}

float PageMapping::DrawingZoom() const { return static_cast<float>(Scale()); }

PageMapping MappingFor(QSize page, QSize total, QPoint scroll) {
  const int frame = 2 * kPageFrame;
  // Takes off kPageFrame on each side, the same frame Total adds round the scaled page.
  return PageMapping{page, QSize(total.width() - frame, total.height() - frame), scroll};
}

QPoint ScrollTargetFor(float fractionX, float fractionY, QSize total) {
  // NaN clamps to 0 as well.
  auto clamp01 = [](float f) { return f > 0.0f ? std::min(f, 1.0f) : 0.0f; };
  return QPoint(static_cast<int>(total.width() * clamp01(fractionX)),
                static_cast<int>(total.height() * clamp01(fractionY)));
}

QPoint MaxScroll(QSize total, QSize client) {
  return QPoint(std::max(0, total.width() - client.width()),
                std::max(0, total.height() - client.height()));
}

QPoint ClampScroll(QPoint position, QSize total, QSize client) {
  const QPoint max = MaxScroll(total, client);
  return QPoint(std::clamp(position.x(), 0, max.x()), std::clamp(position.y(), 0, max.y()));
}

std::string PageLabel(int currentPage, int pageCount) {
  const int shown = pageCount < 1 ? currentPage : currentPage + 1;
  return std::to_string(shown) + "/" + std::to_string(pageCount);
}

int ViewKind(bool logoMode, int viewNumber) {
  // The logo takes precedence over any view number.
  if (logoMode) return 1;
  if (viewNumber == protocol::kSharedApplicationViewNumber) return 2;
  if (viewNumber == protocol::kEmptyDocumentViewNumber) return 3;
  return 0;
}

}  // namespace viewer
