// CCoolDraw, the text box: opening the edit box over a new or an existing text,
// and committing or dropping what was typed.
#include <algorithm>

#include "annotation/CoolDraw.h"
#include "controls/AnnotationTextBox.h"
#include "platform/SurfaceWindow.h"

void CCoolDraw::OpenTextBoxAt(QPoint corner) {
  PageRect rect{corner.x(), corner.y(), corner.x() + kNewTextWidth, corner.y() + kNewTextHeight};
  if (DrawRecord* found = TextRectAt(corner.x(), corner.y(), &rect)) OpenEditBox(found, rect, found->pen);
  else OpenEditBox(nullptr, rect, penColor_);
}

void CCoolDraw::OpenEditBox(DrawRecord* record, const PageRect& rect, uint32_t textColor) {
  if (!EditBox()) return;
  if (record && !record->tail.empty()) {
    edit_->SetText(record->Text());
    record->tail[0] = 0;  // not painted under the box while edited
  } else {
    edit_->SetText(std::string());
  }
  edit_->SetTextColor(textColor);
  edit_->SetEditedRecord(record);
  const QPoint a = ToClient(rect.left, rect.top);
  const QPoint b = ToClient(rect.right, rect.bottom);
  edit_->MoveWindow(QRect(a.x(), a.y(), b.x() - a.x(), b.y() - a.y()));
  edit_->show();
  edit_->setFocus();
}

void CCoolDraw::HideEditBox() {
  const QRect area = edit_->WindowRect();
  edit_->SetEditedRecord(nullptr);
  edit_->SetText(std::string());
  edit_->hide();
  // What lay under the box, a new or changed text among it, is painted again.
  if (view_) view_->InvalidateRect(area, true);
}

void CCoolDraw::DropEdit() {
  if (!edit_) return;
  HideEditBox();
}

void CCoolDraw::CommitText() {
  if (!edit_ || !edit_->isVisible()) return;
  const std::string text = CutUtf8(edit_->GetText(), kMaxTextBytes);
  DrawRecord* edited = edit_->EditedRecord();
  if (edited) {
    auto it = std::find_if(objects_.begin(), objects_.end(),
                           [edited](const std::unique_ptr<DrawRecord>& r) { return r.get() == edited; });
    if (it != objects_.end()) {
      auto changed = std::make_unique<DrawRecord>(*edited);
      changed->SetText(text);
      const bool wasSelected = IsSelected(edited);
      Unselect(edited);
      *it = std::move(changed);
      SendRecord(kChangeObject, **it);
      if (wasSelected) InvalidateView(true);  // its frame left the selection
    }
  } else if (!text.empty()) {
    const QRect box = edit_->WindowRect();
    const QPoint a = ToPage(box.left() + kEditBoxBorder, box.top() + kEditBoxBorder);
    const QPoint b =
        ToPage(box.left() + box.width() - kEditBoxBorder, box.top() + box.height() - kEditBoxBorder);
    auto record = NewOwnRecord(kDrawText, a, b, penColor_);
    record->SetText(text);
    objects_.push_back(std::move(record));
    SendRecord(kAddObject, *objects_.back());
  }
  HideEditBox();
}
