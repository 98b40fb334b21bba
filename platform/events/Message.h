// Numbered window messages with two parameters, carried by one Qt event type.
// Post queues the message for the receiver's thread (safe from any thread); send
// delivers it at once on the receiver's thread and returns the handler's result.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <functional>

#include "folio_event.h"

namespace platform {

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Every message travels as the event class that the embedding interface
// publishes, so a host and the library read the same type.
using MessageEvent = ::FolioMessageEvent;
inline constexpr int kMessageEventType = FOLIO_QT_EVENT_TYPE;

// A receiver of messages that is not a window (a hidden notification window).
// The handler runs on the thread that owns the object.
class MessageReceiver : public QObject {
 public:
  using Handler = std::function<LRESULT(unsigned message, WPARAM wParam, LPARAM lParam)>;
  explicit MessageReceiver(Handler handler, QObject* parent = nullptr)
      : QObject(parent), handler_(std::move(handler)) {}

 protected:
  bool event(QEvent* event) override;

 private:
  Handler handler_;
};

// Queues the message; false when there is no receiver.
bool PostMessage(QObject* receiver, unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);

// Delivers the message now: directly on the receiver's thread, or as a blocking
// queued call from another thread. Returns the handler's result, 0 without receiver.
LRESULT SendMessage(QObject* receiver, unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);

}  // namespace platform
