// Device context: GDI-style drawing over a QImage surface. The context keeps a small
// state (pen, brush, font, colours, mix mode, mapping, clip), which Save and Restore
// stack, and the current position; every verb opens a painter on the surface for
// just that call, so any number of contexts may exist for one surface at once (a
// gesture's context while a paint runs).
//
// Coordinates given to the verbs are logical; the mapping turns them into device
// pixels the way GDI does (MM_TEXT: identity plus origins; MM_ISOTROPIC: one scale
// for both axes, the smaller of viewport/window extents). Shapes follow GDI's
// rules: Rectangle, Ellipse and RoundRect exclude the right and bottom edge, LineTo
// excludes its end point, polygons fill alternate.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using COLORREF = uint32_t;  // 0x00BBGGRR

inline constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
QColor ColorOf(COLORREF color);
COLORREF ColorRefOf(QRgb rgb);

enum PenStyle { PS_SOLID = 0, PS_DOT = 2, PS_NULL = 5 };
enum MixMode { R2_NOT = 6, R2_XORPEN = 7, R2_MASKPEN = 9, R2_COPYPEN = 13 };
enum BackgroundMode { TRANSPARENT = 1, OPAQUE = 2 };
enum MapMode { MM_TEXT = 1, MM_ISOTROPIC = 7 };
enum DrawTextFlags : unsigned {
  DT_LEFT = 0x0000,
  DT_CENTER = 0x0001,
  DT_SINGLELINE = 0x0020,
  DT_WORDBREAK = 0x0010,
  DT_NOCLIP = 0x0100,
};

struct Pen {
  int style = PS_SOLID;
  int width = 0;  // logical units; 0 is one device pixel
  COLORREF color = 0;
};

struct Brush {
  bool null = false;  // the stock null brush: nothing is filled
  COLORREF color = 0x00FFFFFF;
  static Brush Null() { return Brush{true, 0}; }
  static Brush Solid(COLORREF color) { return Brush{false, color}; }
};

// A font by face name and height in logical units (negative: character height, as
// a point font gives it). Face names of the other platform map to installed fonts.
struct Font {
  std::string face = "MS Sans Serif";
  int height = -11;
  int weight = 400;
  static Font Point(const std::string& face, int tenthsOfPoint);  // 96 dots per inch
};

// The installed family that stands for a face name ("宋体" -> WenQuanYi Zen Hei).
QString FontFamilyFor(const std::string& face);
// A QFont for a font whose height is already in device pixels.
QFont QFontFor(const Font& font, int pixelHeight);

// An icon: a small image drawn at its native size in device pixels.
struct Icon {
  QImage image;
};

class DC {
 public:
  // Draws into `surface`; `changed` (may be empty) is told each device rectangle
  // that was drawn, so that a window can show it.
  explicit DC(QImage* surface, std::function<void(const QRect&)> changed = {});
  DC(const DC&) = delete;
  DC& operator=(const DC&) = delete;

  QImage* Surface() const { return surface_; }

  Pen SelectPen(const Pen& pen);
  Brush SelectBrush(const Brush& brush);
  Font SelectFont(const Font& font);
  const Pen& CurrentPen() const { return state_.pen; }
  const Brush& CurrentBrush() const { return state_.brush; }
  const Font& CurrentFont() const { return state_.font; }

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return state_.textColor; }
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetBkColor() const { return state_.bkColor; }
  int SetBkMode(int mode);
  int GetBkMode() const { return state_.bkMode; }
  int SetROP2(int mode);
  int GetROP2() const { return state_.rop2; }

  // A painting step that selects its own pen, brush, font, colours, modes, mapping
  // or clip brackets itself with Save and Restore, so that it leaves the context as
  // it found it. Saves nest. The current position is not saved: a line drawn in
  // between leaves it at the line's end, as a stroke drawn piece by piece needs.
  void Save();
  // Brings back the state of the innermost Save; false (and nothing changes) when
  // no Save is open.
  bool Restore();

  // Mapping.
  int SetMapMode(int mode);
  int GetMapMode() const { return state_.mapMode; }
  QSize SetWindowExt(int cx, int cy);
  QSize SetViewportExt(int cx, int cy);
  QPoint SetWindowOrg(int x, int y);
  QPoint SetViewportOrg(int x, int y);
  QPoint LPtoDP(QPoint logical) const;
  QPoint DPtoLP(QPoint device) const;
  // Logical length along x in device pixels (pen widths, font heights).
  double ScaleX() const;
  double ScaleY() const;

  // Device-space clip (empty: none). A paint handler clips to the invalid region.
  void SetClipRect(const QRect& deviceRect) { state_.clip = deviceRect; }
  const QRect& ClipRect() const { return state_.clip; }

  QPoint MoveTo(int x, int y);
  QPoint GetCurrentPosition() const { return position_; }
  void LineTo(int x, int y);
  void Rectangle(int left, int top, int right, int bottom);
  void RoundRect(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
  void Ellipse(int left, int top, int right, int bottom);
  void Polygon(const QPoint* points, int count);
  void Polyline(const QPoint* points, int count);
  void FillSolidRect(const QRect& logical, COLORREF color);
  // Text in the current font and text colour; `text` is UTF-8.
  void TextOut(int x, int y, const std::string& text);
  void DrawText(const std::string& text, const QRect& logical, unsigned format);
  void DrawIcon(int x, int y, const Icon& icon);

 private:
  struct Scale { double sx, sy; };
  Scale Scales() const;
  QRect DeviceRect(double left, double top, double right, double bottom) const;  // normalised, exclusive
  // The device rectangle of a logical QRect (its right() and bottom() inclusive).
  QRect DeviceRectOf(const QRect& logical) const;
  QPoint ToDevice(double x, double y) const;
  QPolygon ToDevice(const QPoint* points, int count) const;
  template <typename Fn> void Paint(const QRect& touched, Fn&& draw);
  void ApplyMix(class QPainter& painter) const;
  class QPen DevicePen() const;
  int DevicePenWidth() const;

  // What Save keeps and Restore brings back.
  struct State {
    Pen pen{PS_SOLID, 0, 0};
    Brush brush{false, 0x00FFFFFF};
    Font font;
    COLORREF textColor = 0;
    COLORREF bkColor = 0x00FFFFFF;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    int mapMode = MM_TEXT;
    QSize windowExt{1, 1};
    QSize viewportExt{1, 1};
    QPoint windowOrg{0, 0};
    QPoint viewportOrg{0, 0};
    QRect clip;
  };

  QImage* surface_;
  std::function<void(const QRect&)> changed_;
  State state_;
  std::vector<State> saved_;  // innermost Save last
  QPoint position_{0, 0};
};

}  // namespace platform
