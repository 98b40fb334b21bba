// CCoolDraw: set-up, coordinates, ids and the list of records. CoolDraw.h names
// the files that hold the rest of the layer.
#include "annotation/CoolDraw.h"

#include <QPainter>
#include <algorithm>
#include <climits>

#include "annotation/Palette.h"
#include "controls/AnnotationTextBox.h"
#include "platform/SurfaceWindow.h"

namespace {

// Clamps before converting, so a value beyond int range, such as 3e9, becomes INT_MAX instead of
// overflowing the cast.
int ToInt(double value) {
  return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// A 32x32 transparent image with an antialiased red arrow of seven points and a black outline.
platform::Icon MakePointerIcon() {
  QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF arrow[] = {{2, 2}, {2, 26}, {8.5, 20}, {13, 30}, {17.5, 28}, {13, 18.5}, {22, 18.5}};
  painter.setPen(QPen(Qt::black, 1.5));
  painter.setBrush(QColor(255, 32, 32));
  painter.drawPolygon(arrow, 7);
  return platform::Icon{image};
}

}  // namespace

// Built on first use and shared by every caller afterwards.
const platform::Icon& DefaultPointerIcon() {
  static const platform::Icon icon = MakePointerIcon();
  return icon;
}

// The own pointer starts hidden, because its fill is 0 and IsPointerShown tests fill. It covers a
// kPointerSize square at kPointerShownAt and takes id 0, the first id given.
CCoolDraw::CCoolDraw() : penColor_(kDefaultPenColor), fillColor_(kDefaultFillColor) {
  textFont_ = platform::Font::Point(kTextFace, kTextPointSize);
  ownPointer_.kind = kDrawPointer;
  ownPointer_.x1 = kPointerShownAt;
  ownPointer_.y1 = kPointerShownAt;
  ownPointer_.x2 = kPointerShownAt + kPointerSize;
  ownPointer_.y2 = kPointerShownAt + kPointerSize;
  ownPointer_.pen = 0;
  ownPointer_.fill = 0;
  ownPointer_.owner = 0;
  ownPointer_.id = NextId();
}

// Any copy of the shared flag held elsewhere reads false from here on.
CCoolDraw::~CCoolDraw() {
  *alive_ = false;
  alive_.reset();
  // The box is a child of the view; it goes with the layer when the view stays.
  delete edit_.data();
}

// The text box is made the first time a text is edited: a view with hundreds of
// pages keeps hundreds of layers, and most of them never see a text typed.
AnnotationTextBox* CCoolDraw::EditBox() {
  // Without a view no box is made, and null is returned.
  if (!edit_ && view_) {
    edit_ = new AnnotationTextBox(view_);
    edit_->setProperty("controlId", kEditBoxId);
    edit_->hide();
    edit_->MoveWindow(QRect());
    edit_->SetEditFont(EditFont());
    edit_->SetEditedRecord(nullptr);
  }
  return edit_.data();
}

void CCoolDraw::Init(platform::SurfaceWindow* view, int pageIndex, const platform::Icon* pointerIcon) {
  if (pointerIcon) {
    pointerIcon_ = *pointerIcon;
    hasPointerIcon_ = true;
    // The handle is the low 32 bits of the address of this layer's own copy of the icon, and it
    // becomes the own pointer's pen.
    pointerHandle_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&pointerIcon_));
    ownPointer_.pen = pointerHandle_;
  }
  view_ = view;
  // Kept to 16 bits: for example, 65537 becomes 1.
  pageIndex_ = pageIndex & 0xFFFF;
}

void CCoolDraw::SetOwner(int userId, int viewNumber) {
  userId_ = userId & 0xFFFF;
  viewNumber_ = viewNumber & 0xFFFF;
  ownPointer_.owner = static_cast<uint32_t>(userId_);
}

platform::Font CCoolDraw::EditFont() const {
  // The point size follows the zoom: 320 tenths at zoom 1.5 becomes 480.
  return platform::Font::Point(kTextFace, static_cast<int>(kTextPointSize * zoom_));
}

void CCoolDraw::SetTransform(int scrollX, int scrollY, float zoom) {
  scrollX_ = scrollX;
  scrollY_ = scrollY;
  // A zoom of 0 becomes 0.01, so ToPage never divides by zero.
  zoom_ = zoom == 0.0f ? 0.01f : zoom;
  if (edit_) edit_->SetEditFont(EditFont());
}

QPoint CCoolDraw::ToPage(int x, int y) const {
  // Client to page: with x = 50, scrollX 100 and zoom 2, the result is (50 + 100) / 2 = 75.
  return QPoint(ToInt(static_cast<float>(x + scrollX_) / zoom_), ToInt(static_cast<float>(y + scrollY_) / zoom_));
}

QPoint CCoolDraw::ToClient(int px, int py) const {
  // The inverse of ToPage: 75 * 2 - 100 = 50.
  return QPoint(ToInt(static_cast<double>(px) * zoom_ - scrollX_), ToInt(static_cast<double>(py) * zoom_ - scrollY_));
}

uint32_t CCoolDraw::NextId() {
  const int value = idCounter_;
  // Wraps from INT_MAX to 0, so the int counter never overflows and ids stay non-negative.
  idCounter_ = idCounter_ == INT_MAX ? 0 : idCounter_ + 1;
  return static_cast<uint32_t>(value);
}

void CCoolDraw::RemoveRecord(const DrawRecord* record) {
  // The record leaves the selection and the edit box before it is freed, so neither keeps a
  // pointer to it.
  Unselect(record);
  if (edit_ && edit_->EditedRecord() == record) DropEdit();
  objects_.remove_if([record](const std::unique_ptr<DrawRecord>& r) { return r.get() == record; });
}

void CCoolDraw::RemoveAll() {
  // The edit is dropped before the records it may point into are freed.
  if (edit_ && edit_->EditedRecord()) DropEdit();
  objects_.clear();
  selection_.clear();
}

void CCoolDraw::InvalidateView(bool erase) {
  if (view_) view_->Invalidate(erase);
}

std::unique_ptr<DrawRecord> CCoolDraw::NewOwnRecord(uint16_t kind, QPoint a, QPoint b,
                                                   uint32_t pen) {
  // Coordinates and pen come from the caller, while the fill colour, owner and id come from the
  // layer.
  auto record = std::make_unique<DrawRecord>();
  record->kind = kind;
  record->x1 = a.x();
  record->y1 = a.y();
  record->x2 = b.x();
  record->y2 = b.y();
  record->pen = pen;
  record->fill = fillColor_;
  record->owner = static_cast<uint32_t>(userId_);
  record->id = NextId();
  return record;
}
