// The document window in a benchmark's own process, the way a host embeds it:
// its paints and page turns can be watched as they happen.
#pragma once

#include <QWidget>

#include "embedding/DocumentFrame.h"

namespace bench {

class DesktopWindow {
 public:
  // A host window of `width` × `height` with the document window in it.
  DesktopWindow(int width, int height);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Logs in to the room server on 127.0.0.1:port; false when no login came.
  bool Connect(int port, int timeoutMs = 10000);
  DocumentFrame* Frame() const { return frame_; }

 private:
  QWidget host_;
  DocumentFrame* frame_;
};

}  // namespace bench
