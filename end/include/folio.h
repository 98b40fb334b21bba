/* The embedding interface of the document window library (libend.so).
 *
 * A host creates one document window inside a window of its own, connects it to
 * a classroom server, and learns of the session's progress through host events:
 * the library posts message FOLIO_HOST_EVENT to the host window given to
 * Folio_Create. Actions that other participants must see are handed to the
 * session send callback; without one, the library sends them to the server.
 *
 * Window handles are QWidget pointers passed as opaque pointers. Every function
 * must be called on the thread that owns the host window (the Qt GUI thread). */
#ifndef FOLIO_H
#define FOLIO_H

#include <stdint.h>

#if defined(FOLIO_BUILDING_LIBRARY)
#define FOLIO_API __attribute__((visibility("default")))
#else
#define FOLIO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host event message posted to the host window; wParam says what happened. */
#define FOLIO_HOST_EVENT 1585
#define FOLIO_EVENT_LOGGED_IN 1       /* lParam: the user id */
#define FOLIO_EVENT_LOGIN_FAILED 2    /* lParam: reason; 0 connection failed, 1 closed before login */
#define FOLIO_EVENT_DISCONNECTED 3    /* lParam: 0 */
#define FOLIO_EVENT_TRANSFER_FAILED 4 /* lParam: 0 no connection, 1 interrupted, 2 nothing to send */
/* Any other wParam is the view number of a converted document that is ready to be
 * sent while no server is known; lParam then points at its NUL-terminated path,
 * valid while that document is open. */

/* Messages the document window accepts from the host. */
#define FOLIO_MSG_READY 8955     /* wParam FOLIO_READY_MAGIC: the active view is ready */
#define FOLIO_READY_MAGIC 222
#define FOLIO_MSG_CLOSE_TAB 1225 /* close the current document tab */
#define FOLIO_MSG_ROLE 1226      /* wParam: FOLIO_ROLE_PRESENTER, _VIEWER or _FULL_SCREEN */
#define FOLIO_ROLE_PRESENTER 1
#define FOLIO_ROLE_VIEWER 2
#define FOLIO_ROLE_FULL_SCREEN 3
/* Automation: hands an action record to the session send callback as if the
 * window had produced it (target 0, kind 102). Send it (do not post it): wParam is
 * the length, lParam points at the bytes, which the caller keeps. Returns 1 when
 * the callback was called. */
#define FOLIO_MSG_SEND_ACTION 32769
/* Automation, for tools and tests: send (do not post) it with lParam pointing at a
 * FolioAutomation. The window runs the one command line (the commands of
 * folio-host --commands that act on the window: open, page, zoom, scroll, tool,
 * color, drag, type, key, answer, state, objects, export-page, export-pdf,
 * screenshot, ...)
 * and writes its answer, one line starting with "ok" or "error " and any further
 * lines, NUL-terminated and cut to replySize, into reply. Returns 1. */
#define FOLIO_MSG_AUTOMATION 32770
typedef struct FolioAutomation {
  const char* command;
  char* reply;
  int32_t replySize;
} FolioAutomation;

/* Session send callback: target 0 for all participants, 1 for a 1000-byte document
 * announcement meant for the host, otherwise one participant's user id; kind 101
 * for closing a document, 102 for any other action. The bytes belong to the caller
 * and are valid during the call only. The result is not read. */
typedef int32_t (*FolioSendCallback)(int32_t target, int32_t kind, const uint8_t* data,
                                     int32_t length);
#define FOLIO_TARGET_ALL 0
#define FOLIO_TARGET_HOST 1
#define FOLIO_KIND_CLOSE 101
#define FOLIO_KIND_ACTION 102

/* Selectors of Folio_OpenFile. */
#define FOLIO_OPEN_NEW_TAB 0      /* argument: path */
#define FOLIO_OPEN_ACTIVE_VIEW 1  /* argument: path */
#define FOLIO_OPEN_SHARE_WINDOW 4 /* argument: points to the uint32_t X11 window id of another
                                   * application's window; the window's on-screen part becomes the
                                   * "Share Application" tab and is sent to the others. Needs an X11
                                   * display (Qt's xcb platform, XWayland included); elsewhere the
                                   * window shows a message and nothing opens. */
#define FOLIO_OPEN_DRAWING 5      /* argument: drawing document path, or null */
#define FOLIO_OPEN_ANNOUNCED 8    /* argument: 1000-byte document announcement record */
#define FOLIO_OPEN_BASE_URL 9     /* argument: base URL for document downloads */

#define FOLIO_ANNOUNCEMENT_SIZE 1000

typedef struct FolioRect {
  int32_t left, top, right, bottom; /* client coordinates of the parent */
} FolioRect;

/* Makes the document window as a child of `parent`; null when it cannot be made
 * (for example without a parent). A null callback selects the built-in one, which
 * sends actions to the classroom server. Call once; Folio_Clear before the next. */
FOLIO_API void* Folio_Create(FolioRect rect, void* parent, FolioSendCallback callback);

/* Closes any previous session and its document tabs and connects to the server.
 * 1 when connected or connecting (the outcome follows as host event 1 or 2), 0 on
 * an immediate failure or without a window. */
FOLIO_API int32_t Folio_Connect(const char* server, int32_t port);

/* Opens a document or changes a document setting (see FOLIO_OPEN_*). Returns 0. */
FOLIO_API int32_t Folio_OpenFile(int32_t type, const void* argument);

/* Closes the sockets and destroys the document window. Harmless without one. */
FOLIO_API void Folio_Clear(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && !defined(FOLIO_NO_QT)
#include <QCoreApplication>
#include <QWidget>

#include "folio_event.h"

/* In a host window's event(): true when `event` is a message from the library. */
inline bool FolioReadMessage(const QEvent* event, unsigned* message, uintptr_t* wParam,
                             intptr_t* lParam) {
  if (event == nullptr || event->type() != FOLIO_QT_EVENT_TYPE) return false;
  const FolioMessageEvent* m = static_cast<const FolioMessageEvent*>(event);
  if (message) *message = m->message;
  if (wParam) *wParam = m->wParam;
  if (lParam) *lParam = m->lParam;
  return true;
}

/* Posts a message to the document window. */
inline void FolioPostMessage(void* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  QCoreApplication::postEvent(static_cast<QWidget*>(window),
                              new FolioMessageEvent(message, wParam, lParam));
}

/* Sends a message to the document window and returns its result. */
inline intptr_t FolioSendMessage(void* window, unsigned message, uintptr_t wParam,
                                 intptr_t lParam) {
  FolioMessageEvent event(message, wParam, lParam);
  QCoreApplication::sendEvent(static_cast<QWidget*>(window), &event);
  return event.result;
}
#endif

#endif /* FOLIO_H */
