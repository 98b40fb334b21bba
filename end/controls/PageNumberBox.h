// PageNumberBox: the page box. Only digits, "/" and Backspace can be typed; Enter
// reads the leading number n of the text and asks for page n - 1 (page 0 for 0 or
// no number).
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

class PageNumberBox : public QLineEdit {
 public:
  explicit PageNumberBox(QWidget* parent = nullptr);

  // Called with the 0-based page index when Enter is pressed.
  void SetGoToPage(std::function<void(int page)> goToPage) { goToPage_ = std::move(goToPage); }

  // The page index Enter asks for with `text` in the box.
  static int PageOfText(const std::string& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void(int)> goToPage_;
};
