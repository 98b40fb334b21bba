// DocumentTabBar: the tab bar of the document window, one tab per open document. It
// paints its tabs itself (a light background, the selected tab's text in blue) and
// posts a message to a notify window when a tab is double-clicked.
#pragma once

#include <QPointer>
#include <QTabBar>

class DocumentTabBar : public QTabBar {
 public:
  static constexpr uint32_t kBackground = 0x00E6DCDC;  // 0x00BBGGRR
  static constexpr uint32_t kSelectedText = 0x00FF0000;
  static constexpr int kTextInset = 4;
  static constexpr int kMaxTextBytes = 99;

  explicit DocumentTabBar(QWidget* parent = nullptr);

  // After a double click on a tab, `message` (both parameters 0) is posted to
  // `window`; a null window posts nothing.
  void SetNotify(QObject* window, unsigned message);

  // The item data of a tab: the document view it shows.
  void SetItemData(int index, void* data);
  void* GetItemData(int index) const;
  int FindItemData(const void* data) const;

 protected:
  QSize tabSizeHint(int index) const override;
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPointer<QObject> notifyWindow_;
  unsigned notifyMessage_ = 0;
};
