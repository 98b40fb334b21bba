// DrawingController, the text box: opening it over a new or an existing text,
// and committing or dropping what was typed.
#include "annotation/DrawingController.h"

#include "controls/AnnotationTextBox.h"
#include "drawing/DrawingRenderer.h"
#include "drawing/PageDrawing.h"
#include "platform/SurfaceWindow.h"

using drawing::DrawRecord;
using drawing::PageRect;

namespace annotation {

platform::Font DrawingController::EditFont() const {
  return platform::Font::Point(drawing::kAnnotationFont.face,
                               static_cast<int>(drawing::kAnnotationFont.tenthsOfPoint * zoom_));
}

// The box is made the first time a text is edited: most views never see a text
// typed.
AnnotationTextBox* DrawingController::EditBox() {
  if (!edit_ && view_) {
    edit_ = new AnnotationTextBox(view_);
    edit_->hide();
    edit_->MoveWindow(QRect());
    edit_->SetEditFont(EditFont());
    edit_->SetKeepsSize(false);
  }
  return edit_.data();
}

void DrawingController::OpenTextBoxAt(QPoint corner) {
  PageRect rect{corner.x(), corner.y(), corner.x() + kNewTextWidth, corner.y() + kNewTextHeight};
  if (DrawRecord* found = page_->TextRectAt(corner.x(), corner.y(), &rect)) OpenEditBox(found, rect, found->pen);
  else OpenEditBox(nullptr, rect, penColor_);
}

void DrawingController::OpenEditBox(DrawRecord* record, const PageRect& rect, uint32_t textColor) {
  if (!EditBox()) return;
  if (record && !record->tail.empty()) {
    edit_->SetText(record->Text());
    record->tail[0] = 0;  // not painted under the box while edited
  } else {
    edit_->SetText(std::string());
  }
  edit_->SetTextColor(textColor);
  editedRecord_ = record;
  edit_->SetKeepsSize(record != nullptr);
  const QPoint a = ToClient(rect.left, rect.top);
  const QPoint b = ToClient(rect.right, rect.bottom);
  edit_->MoveWindow(QRect(a.x(), a.y(), b.x() - a.x(), b.y() - a.y()));
  edit_->show();
  edit_->setFocus();
}

void DrawingController::HideEditBox() {
  const QRect area = edit_->WindowRect();
  editedRecord_ = nullptr;
  edit_->SetKeepsSize(false);
  edit_->SetText(std::string());
  edit_->hide();
  // What lay under the box, a new or changed text among it, is painted again.
  if (view_) view_->InvalidateRect(area, true);
}

void DrawingController::DropEdit() {
  if (!edit_) return;
  HideEditBox();
}

void DrawingController::RecordLeaving(const DrawRecord* record) {
  // Another participant's change or deletion wins over a local edit of the text.
  if (record == editedRecord_) DropEdit();
}

void DrawingController::CommitText() {
  if (!edit_ || !edit_->isVisible()) return;
  const std::string text = drawing::CutUtf8(edit_->GetText(), drawing::kMaxTextBytes);
  DrawRecord* const edited = editedRecord_;
  // Replacing the record tells the controller that it leaves: it is no longer the
  // edited one by then.
  editedRecord_ = nullptr;
  if (!page_) {
    HideEditBox();
    return;
  }
  if (edited) {
    const bool wasSelected = page_->IsSelected(edited);
    if (page_->ReplaceText(edited, text) && wasSelected) Repaint(true);  // its frame left the selection
  } else if (!text.empty()) {
    const QRect box = edit_->WindowRect();
    const QPoint a = ToPage(box.left() + kTextBoxBorder, box.top() + kTextBoxBorder);
    const QPoint b =
        ToPage(box.left() + box.width() - kTextBoxBorder, box.top() + box.height() - kTextBoxBorder);
    DrawRecord record;
    record.kind = drawing::kDrawText;
    record.x1 = a.x();
    record.y1 = a.y();
    record.x2 = b.x();
    record.y2 = b.y();
    record.pen = penColor_;
    record.fill = fillColor_;
    record.SetText(text);
    page_->AddOwnRecord(std::move(record));
  }
  HideEditBox();
}

}  // namespace annotation
