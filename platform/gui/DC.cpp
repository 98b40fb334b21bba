/*
 * Implements DC drawing over a QImage. Each verb maps logical coordinates to device pixels through
 * Scales and ToDevice, and works out the device area it may touch, widened by the pen width plus
 * one. It then hands a drawing lambda to Paint, which opens a QPainter for that call only, applies
 * the clip and reports the touched area to changed_. Pen, brush, font, colours and modes are read
 * from state_ at each call, and coordinate conversions clamp so that extreme input cannot overflow
 * an int.
 */
#include "platform/DC.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace platform {

// COLORREF keeps red in the low byte, so 0x000000FF gives pure red.
QColor ColorOf(COLORREF color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

COLORREF ColorRefOf(QRgb rgb) { return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb)); }

Font Font::Point(const std::string& face, int tenthsOfPoint) {
  // A point font for the screen: 96 dots per inch, character height, truncated.
  Font font;
  font.face = face;
  // Nine points: 90 * 96 / 720 = 12, so the height is -12; ten points: 9600 / 720 = 13.33, which
  // integer division truncates to -13.
  font.height = -(tenthsOfPoint * 96 / 720);
  return font;
}

QString FontFamilyFor(const std::string& face) {
  // These three face names share one installed family; an empty name or the two listed defaults
  // take the system's general font, and any other face passes through unchanged.
  if (face == "宋体" || face == "SimSun" || face == "新宋体")
    return QStringLiteral("WenQuanYi Zen Hei");
  if (face.empty() || face == "MS Sans Serif" || face == "Tahoma")
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  return QString::fromStdString(face);
}

QFont QFontFor(const Font& font, int pixelHeight) {
  QFont qfont(FontFamilyFor(font.face));
  // The pixel size is kept at 1 or more, so a height scaled down to 0 still draws; a weight of 600
  // or more is bold, and anything lower is normal.
  qfont.setPixelSize(std::max(1, pixelHeight));
  qfont.setWeight(font.weight >= 600 ? QFont::Bold : QFont::Normal);
  return qfont;
}

DC::DC(QImage* surface, std::function<void(const QRect&)> changed)
    : surface_(surface), changed_(std::move(changed)) {}

// Each setter returns the previous value, so a second call can put it back.
Pen DC::SelectPen(const Pen& pen) { return std::exchange(state_.pen, pen); }
Brush DC::SelectBrush(const Brush& brush) { return std::exchange(state_.brush, brush); }
Font DC::SelectFont(const Font& font) { return std::exchange(state_.font, font); }
COLORREF DC::SetTextColor(COLORREF color) { return std::exchange(state_.textColor, color); }
COLORREF DC::SetBkColor(COLORREF color) { return std::exchange(state_.bkColor, color); }
int DC::SetBkMode(int mode) { return std::exchange(state_.bkMode, mode); }
int DC::SetROP2(int mode) { return std::exchange(state_.rop2, mode); }
int DC::SetMapMode(int mode) { return std::exchange(state_.mapMode, mode); }
QSize DC::SetWindowExt(int cx, int cy) { return std::exchange(state_.windowExt, QSize(cx, cy)); }
QSize DC::SetViewportExt(int cx, int cy) { return std::exchange(state_.viewportExt, QSize(cx, cy)); }
QPoint DC::SetWindowOrg(int x, int y) { return std::exchange(state_.windowOrg, QPoint(x, y)); }
QPoint DC::SetViewportOrg(int x, int y) { return std::exchange(state_.viewportOrg, QPoint(x, y)); }

void DC::Save() { saved_.push_back(state_); }

bool DC::Restore() {
  if (saved_.empty()) return false;
  state_ = std::move(saved_.back());
  saved_.pop_back();
  return true;
}

DC::Scale DC::Scales() const {
  // Only MM_ISOTROPIC scales; other modes and a zero window extent use 1, so the divisions below
  // never divide by a zero window extent.
  if (state_.mapMode != MM_ISOTROPIC || state_.windowExt.width() == 0 || state_.windowExt.height() == 0)
    return {1.0, 1.0};
  double sx = static_cast<double>(state_.viewportExt.width()) / state_.windowExt.width();
  double sy = static_cast<double>(state_.viewportExt.height()) / state_.windowExt.height();
  // Isotropic: both axes take the smaller magnitude, each keeping its sign.
  const double s = std::min(std::fabs(sx), std::fabs(sy));
  return {sx < 0 ? -s : s, sy < 0 ? -s : s};
}

double DC::ScaleX() const { return std::fabs(Scales().sx); }
double DC::ScaleY() const { return std::fabs(Scales().sy); }

namespace {
// Device coordinates are kept within a range that no surface comes near, so that
// figures from far outside (corners from peers and files) stay safe to compute.
constexpr double kDeviceLimit = 1 << 24;
int DeviceCoordinate(double value) {
  // Clamping before lround keeps the int cast defined for input lying far outside any surface.
  return static_cast<int>(std::lround(std::clamp(value, -kDeviceLimit, kDeviceLimit)));
}
int LogicalCoordinate(double value) {
  // Logical results may span the whole int range, so they are clamped to its bounds rather than to
  // kDeviceLimit.
  return static_cast<int>(std::lround(std::clamp(value, -2147483648.0, 2147483647.0)));
}
}  // namespace

QPoint DC::ToDevice(double x, double y) const {
  const Scale s = Scales();
  // Device = viewport origin + (logical - window origin) * scale; in MM_TEXT with both origins at
  // 0, a point maps to itself.
  return QPoint(DeviceCoordinate(state_.viewportOrg.x() + (x - state_.windowOrg.x()) * s.sx),
                DeviceCoordinate(state_.viewportOrg.y() + (y - state_.windowOrg.y()) * s.sy));
}

QPoint DC::LPtoDP(QPoint logical) const { return ToDevice(logical.x(), logical.y()); }

QPolygon DC::ToDevice(const QPoint* points, int count) const {
  QPolygon device(count);
  for (int i = 0; i < count; ++i) device[i] = LPtoDP(points[i]);
  return device;
}

QPoint DC::DPtoLP(QPoint device) const {
  const Scale s = Scales();
  // Inverse of ToDevice; multiplying by double{1} makes the subtraction happen in double, so it
  // cannot overflow int.
  return QPoint(LogicalCoordinate(state_.windowOrg.x() + (double{1} * device.x() - state_.viewportOrg.x()) / s.sx),
                LogicalCoordinate(state_.windowOrg.y() + (double{1} * device.y() - state_.viewportOrg.y()) / s.sy));
}

QRect DC::DeviceRect(double left, double top, double right, double bottom) const {
  const QPoint a = ToDevice(left, top);
  const QPoint b = ToDevice(right, bottom);
  const int l = std::min(a.x(), b.x()), r = std::max(a.x(), b.x());
  const int t = std::min(a.y(), b.y()), btm = std::max(a.y(), b.y());
  // Corners are sorted, so a flipped axis still gives a positive size: left 20 and right 10 give x
  // 10 with width 10, covering pixels 10 to 19.
  return QRect(l, t, r - l, btm - t);  // right and bottom exclusive
}

QRect DC::DeviceRectOf(const QRect& logical) const {
  if (logical.isEmpty()) return QRect();
  // QRect's right() is left + width - 1, so 1 is added to get the exclusive edge that DeviceRect
  // expects: QRect(0, 0, 10, 5) becomes 0..10 by 0..5.
  return DeviceRect(logical.left(), logical.top(), double{1} + logical.right(), double{1} + logical.bottom());
}

int DC::DevicePenWidth() const {
  // Dotted pens and widths 0 or 1 stay one pixel at any scale; otherwise width 3 at scale 0.5
  // rounds 1.5 to 2, and the result is never below 1.
  if (state_.pen.style == PS_DOT || state_.pen.width <= 1) return 1;
  return std::max(1, static_cast<int>(std::lround(state_.pen.width * ScaleX())));
}

QPen DC::DevicePen() const {
  if (state_.pen.style == PS_NULL) return QPen(Qt::NoPen);
  const int width = DevicePenWidth();
  // One-pixel pens are cosmetic with flat caps, which leaves out a line's last
  // pixel as GDI does; wide pens have round ends and joins.
  QPen pen(ColorOf(state_.pen.color), width == 1 ? 0 : width,
           state_.pen.style == PS_DOT ? Qt::DotLine : Qt::SolidLine,
           width == 1 ? Qt::FlatCap : Qt::RoundCap, width == 1 ? Qt::MiterJoin : Qt::RoundJoin);
  return pen;
}

void DC::ApplyMix(QPainter& painter) const {
  switch (state_.rop2) {
    case R2_XORPEN: painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    case R2_MASKPEN: painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case R2_NOT: painter.setCompositionMode(QPainter::RasterOp_NotDestination); break;
    // Every other mix, R2_COPYPEN included, draws normally over the destination.
    default: painter.setCompositionMode(QPainter::CompositionMode_SourceOver); break;
  }
}

template <typename Fn>
void DC::Paint(const QRect& touched, Fn&& draw) {
  // With no usable surface, nothing is drawn and changed_ is not called.
  if (!surface_ || surface_->isNull()) return;
  {
    // The painter is scoped so that it has finished writing to the image before changed_ is told.
    QPainter painter(surface_);
    if (!state_.clip.isEmpty()) painter.setClipRect(state_.clip);
    painter.setRenderHint(QPainter::Antialiasing, false);
    draw(painter);
  }
  if (changed_) {
    // Only the part inside the surface is reported, and nothing is reported when that part is
    // empty.
    const QRect shown = touched.intersected(surface_->rect());
    if (!shown.isEmpty()) changed_(shown);
  }
}

QPoint DC::MoveTo(int x, int y) { return std::exchange(position_, QPoint(x, y)); }

void DC::LineTo(int x, int y) {
  const QPoint a = LPtoDP(position_);
  const QPoint b = LPtoDP(QPoint(x, y));
  // The position moves before painting, so it advances even when there is no surface to draw on.
  position_ = QPoint(x, y);
  const int margin = DevicePenWidth() + 1;
  Paint(QRect(a, b).normalized().adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    p.setPen(DevicePen());
    // A zero-length line draws no pixel, though its area is still reported as changed.
    if (a == b) return;
    p.drawLine(a, b);
  });
}

void DC::Rectangle(int left, int top, int right, int bottom) {
  const QRect r = DeviceRect(left, top, right, bottom);
  const int margin = DevicePenWidth() + 1;
  Paint(r.adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    // The fill covers the whole device rectangle except its right and bottom edge; the outline is
    // skipped for a null pen or an empty rectangle.
    if (!state_.brush.null) p.fillRect(r, ColorOf(state_.brush.color));
    if (state_.pen.style == PS_NULL || r.width() < 1 || r.height() < 1) return;
    p.setPen(DevicePen());
    p.setBrush(Qt::NoBrush);
    // A stroked QRect reaches one pixel past its width and height, so both are reduced by one to
    // keep the outline inside r.
    p.drawRect(QRect(r.left(), r.top(), r.width() - 1, r.height() - 1));
  });
}

void DC::RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
  const QRect r = DeviceRect(left, top, right, bottom);
  const double rx = std::fabs(ellipseWidth * Scales().sx) / 2.0;
  const double ry = std::fabs(ellipseHeight * Scales().sy) / 2.0;
  const int margin = DevicePenWidth() + 1;
  // An empty rectangle returns before Paint, so, unlike Rectangle, nothing is reported as changed.
  if (r.width() < 1 || r.height() < 1) return;
  Paint(r.adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    p.setPen(DevicePen());
    p.setBrush(state_.brush.null ? QBrush(Qt::NoBrush) : QBrush(ColorOf(state_.brush.color)));
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() - 1, r.height() - 1), rx, ry,
                      Qt::AbsoluteSize);
  });
}

void DC::Ellipse(int left, int top, int right, int bottom) {
  const QRect r = DeviceRect(left, top, right, bottom);
  const int margin = DevicePenWidth() + 1;
  if (r.width() < 1 || r.height() < 1) return;
  Paint(r.adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    p.setPen(DevicePen());
    p.setBrush(state_.brush.null ? QBrush(Qt::NoBrush) : QBrush(ColorOf(state_.brush.color)));
    p.drawEllipse(QRect(r.left(), r.top(), r.width() - 1, r.height() - 1));
  });
}

void DC::Polygon(const QPoint* points, int count) {
  if (count < 2) return;
  const QPolygon device = ToDevice(points, count);
  const int margin = DevicePenWidth() + 1;
  Paint(device.boundingRect().adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    p.setPen(DevicePen());
    p.setBrush(state_.brush.null ? QBrush(Qt::NoBrush) : QBrush(ColorOf(state_.brush.color)));
    // OddEvenFill is GDI's alternate mode: an area enclosed twice by crossing edges stays
    // unfilled.
    p.drawPolygon(device, Qt::OddEvenFill);
  });
}

void DC::Polyline(const QPoint* points, int count) {
  if (count < 2) return;
  const QPolygon device = ToDevice(points, count);
  const int margin = DevicePenWidth() + 1;
  Paint(device.boundingRect().adjusted(-margin, -margin, margin, margin), [&](QPainter& p) {
    ApplyMix(p);
    p.setPen(DevicePen());
    // The polyline is not closed and nothing is filled, whatever brush is selected.
    p.drawPolyline(device);
  });
}

// Uses only the given colour and ignores the pen, brush and mix mode; the rectangle is logical,
// with right() and bottom() inclusive.
void DC::FillSolidRect(const QRect& logical, COLORREF color) {
  const QRect r = DeviceRectOf(logical);
  if (r.isEmpty()) return;
  Paint(r, [&](QPainter& p) { p.fillRect(r, ColorOf(color)); });
}

namespace {
// Line breaks of the other platform are CR LF; Qt lays out LF.
QString TextForLayout(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // CR LF is replaced first; turning lone CRs into LF before this would make each CR LF two line
  // breaks, adding a blank line.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}
}  // namespace

void DC::TextOut(int x, int y, const std::string& text) {
  const QPoint at = LPtoDP(QPoint(x, y));
  // The pixel size is |height| scaled along y, so a height of -12 at scale 2 gives 24 pixels.
  const QFont qfont = QFontFor(state_.font, static_cast<int>(std::lround(std::abs(state_.font.height) * ScaleY())));
  const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QFontMetrics metrics(qfont);
  // The mapped point is the box's top-left corner, and the box is measured for a single line; CR
  // and LF are not converted here.
  const QRect box(at, QSize(metrics.horizontalAdvance(s), metrics.height()));
  Paint(box.adjusted(-2, -2, 2, 2), [&](QPainter& p) {
    // The mix mode is not applied here; in OPAQUE mode the measured box is first filled with the
    // background colour.
    if (state_.bkMode == OPAQUE) p.fillRect(box, ColorOf(state_.bkColor));
    p.setFont(qfont);
    p.setPen(ColorOf(state_.textColor));
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, s);
  });
}

void DC::DrawText(const std::string& text, const QRect& logical, unsigned format) {
  const QRect box = DeviceRectOf(logical);
  if (box.isEmpty()) return;
  const QFont qfont = QFontFor(state_.font, static_cast<int>(std::lround(std::abs(state_.font.height) * ScaleY())));
  const QString s = TextForLayout(text);
  int flags = Qt::AlignTop;
  // Text is always top-aligned; DT_CENTER centres it horizontally, and any other format aligns it
  // left.
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
  const bool clip = !(format & DT_NOCLIP);
  // With DT_NOCLIP, the reported area runs from the box's top-left over a full surface size
  // because the text may overflow the box; Paint trims that area to the surface.
  Paint(clip ? box : QRect(box.topLeft(), QSize(surface_->width(), surface_->height())), [&](QPainter& p) {
    // This setClipRect replaces the clip that Paint set, so the context clip is intersected in by
    // hand.
    if (clip) p.setClipRect(state_.clip.isEmpty() ? box : box.intersected(state_.clip));
    p.setFont(qfont);
    if (state_.bkMode == OPAQUE) p.fillRect(box, ColorOf(state_.bkColor));
    p.setPen(ColorOf(state_.textColor));
    p.drawText(box, flags, s);
  });
}

void DC::DrawIcon(int x, int y, const Icon& icon) {
  // A null image draws nothing; otherwise the image is drawn unscaled at the mapped point, with no
  // mapping scale and no mix mode.
  if (icon.image.isNull()) return;
  const QPoint at = LPtoDP(QPoint(x, y));
  Paint(QRect(at, icon.image.size()), [&](QPainter& p) { p.drawImage(at, icon.image); });
}

}  // namespace platform
