/*
 * Carries numbered messages as one Qt event type: PostMessage queues a heap event, SendMessage
 * handles a stack event before returning, and MessageReceiver::event writes the handler's result
 * into the event.
 */
#include "platform/Message.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace platform {

bool MessageReceiver::event(QEvent* event) {
  if (event->type() != kMessageEventType) return QObject::event(event);
  auto* message = static_cast<MessageEvent*>(event);
  if (handler_) message->result = handler_(message->message, message->wParam, message->lParam);
  return true;
}

bool PostMessage(QObject* receiver, unsigned message, WPARAM wParam, LPARAM lParam) {
  if (!receiver) return false;
  QCoreApplication::postEvent(receiver, new MessageEvent(message, wParam, lParam));
  return true;
}

LRESULT SendMessage(QObject* receiver, unsigned message, WPARAM wParam, LPARAM lParam) {
  if (!receiver) return 0;
  MessageEvent event(message, wParam, lParam);
  // A blocking queued call into the caller's own thread would wait on itself, so that case sends
  // directly.
  if (receiver->thread() == QThread::currentThread()) {
    QCoreApplication::sendEvent(receiver, &event);
  } else {
    // The stack event stays valid because this thread blocks until the call returns; the guard
    // skips a receiver deleted meanwhile.
    QPointer<QObject> guard(receiver);
    QMetaObject::invokeMethod(
        receiver, [&] { if (guard) QCoreApplication::sendEvent(guard.data(), &event); },
        Qt::BlockingQueuedConnection);
  }
  return event.result;
}

}  // namespace platform
