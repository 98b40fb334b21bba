// AnnotationTextBox: the text box in which annotation text is typed. While a new text is
// typed it grows with its content; while an existing object's text is edited it
// keeps its size. It paints a dotted frame round its client area and the text in
// its own colour.
#pragma once

#include <QPlainTextEdit>
#include <cstdint>
#include <string>

#include "platform/DC.h"

class AnnotationTextBox : public QPlainTextEdit {
 public:
  explicit AnnotationTextBox(QWidget* parent);

  // Set while an existing object's text is edited, cleared for a new text.
  void SetKeepsSize(bool keepsSize) { keepsSize_ = keepsSize; }
  bool KeepsSize() const { return keepsSize_; }

  void SetTextColor(uint32_t color);
  uint32_t TextColor() const { return textColor_; }
  void SetEditFont(const platform::Font& font);

  // The text as UTF-8 with CR LF line breaks, and back.
  std::string GetText() const;
  void SetText(const std::string& text);

  // Places the box (parent's client coordinates, right and bottom exclusive).
  void MoveWindow(const QRect& rect);
  QRect WindowRect() const { return geometry(); }

  // Height of "T" in the box's font: the unit of the box's growth.
  int LineHeight() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnCharGrow(int character);

  bool keepsSize_ = false;
  uint32_t textColor_ = 0;
};
