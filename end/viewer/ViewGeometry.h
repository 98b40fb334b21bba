// The arithmetic of the page view, with no window inside: zoom modes and the
// total (scroll) size they give, the fit modes' scroll-bar corrections, the page
// mapping shared by painting and input, scroll fractions and the page label.
#pragma once

#include <QPoint>
#include <QSize>
#include <optional>
#include <string>

namespace viewer {

// Gray frame round the page image, on every side.
inline constexpr int kPageFrame = 4;

enum ZoomMode : int {
  kZoom400 = 0,
  kZoom300 = 1,
  kZoom200 = 2,
  kZoomOriginal = 3,  // 100 %
  kZoom90 = 4,
  kZoom80 = 5,
  kZoom75 = 6,
  kZoom50 = 7,
  kZoom40 = 8,
  kZoomFitWidth = 9,
  kZoomFitHeight = 10,
  // 21 to 799: that percentage. 11 to 20, 800 and above are stored but change nothing.
  kZoomPercentFirst = 21,
  kZoomPercentLast = 799,
};

// True for the modes that change the total size.
bool IsEffectiveZoomMode(int mode);

// Widths of the scroll bars that the fit modes correct for: the vertical bar's
// width and the horizontal bar's height.
struct ScrollBarExtents {
  int vertical = 16;
  int horizontal = 16;
};

// What a zoom is computed from. `currentTotal` is the total size before the
// change (it tells whether a scroll bar is showing).
struct ZoomInput {
  int mode = kZoomFitWidth;
  QSize page;          // page bitmap size; both 0 means no page
  QSize client;        // client area
  QSize currentTotal;  // total size now
  ScrollBarExtents bars;
};

// The total size of a zoom change (SetZoom) or of a window resize (the fit-width
// correction then takes 2 more pixels off). Nothing when the mode changes nothing
// or no page size is known.
std::optional<QSize> ZoomTotal(const ZoomInput& input);
std::optional<QSize> ResizeTotal(const ZoomInput& input);

// The isotropic page mapping: page pixels to client pixels for a total size and a
// scroll position. Drawing and input use the same one on every participant.
struct PageMapping {
  QSize page;      // window extent
  QSize viewport;  // total size less the frame on both sides
  QPoint scroll;

  // The scale of both axes (isotropic: the smaller of the two ratios).
  double Scale() const;
  QPoint ToClient(QPoint pagePoint) const;
  QPoint ToPage(QPoint clientPoint) const;
  // The zoom handed to the drawing controller. It is the isotropic scale itself,
  // so that input is mapped exactly as the device context maps painting, also for
  // pages whose height ratio is the smaller one.
  float DrawingZoom() const;
};
PageMapping MappingFor(QSize page, QSize total, QPoint scroll);

// A received scroll action: each fraction clamped to 0..1, times the total size,
// truncated.
QPoint ScrollTargetFor(float fractionX, float fractionY, QSize total);

// The largest scroll position: total less client, never below 0.
QPoint MaxScroll(QSize total, QSize client);
QPoint ClampScroll(QPoint position, QSize total, QSize client);

// "current+1/count"; with fewer than one page the current page itself ("0/0").
std::string PageLabel(int currentPage, int pageCount);

// The kind the frame asks for: 1 logo, 2 shared application (view 33), 3 blank
// page tab (view 30), 0 otherwise.
int ViewKind(bool logoMode, int viewNumber);

}  // namespace viewer
