// A host window that records the host events the library posts to it.
#pragma once

#include <QWidget>
#include <utility>
#include <vector>

#include "folio.h"

class HostRecorder : public QWidget {
 public:
  std::vector<std::pair<uintptr_t, intptr_t>> events;

 protected:
  bool event(QEvent* event) override {
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    if (!FolioReadMessage(event, &message, &wParam, &lParam)) return QWidget::event(event);
    if (message == FOLIO_HOST_EVENT) events.emplace_back(wParam, lParam);
    return true;
  }
};
