/* The Qt event that carries window messages between a host and the document
 * window library (host events one way; ready, close-tab and role the other).
 * Included by folio.h; the library uses the very same class. */
#ifndef FOLIO_EVENT_H
#define FOLIO_EVENT_H

#include <QEvent>
#include <cstdint>

#define FOLIO_QT_EVENT_TYPE 1100

class FolioMessageEvent : public QEvent {
 public:
  FolioMessageEvent(unsigned message, uintptr_t wParam, intptr_t lParam)
      : QEvent(static_cast<QEvent::Type>(FOLIO_QT_EVENT_TYPE)),
        message(message), wParam(wParam), lParam(lParam) {}
  unsigned message;
  uintptr_t wParam;
  intptr_t lParam;
  intptr_t result = 0; /* set by the receiver of a sent message */
};

#endif /* FOLIO_EVENT_H */
