// What a page view asks of the window that holds it (the document window's frame).
// The view depends on this interface only, so that it can live below the frame.
#pragma once

#include <QPoint>
#include <QSize>
#include <cstdint>
#include <string>

#include "commands/FrameModes.h"

namespace viewer {

class ViewFrame {
 public:
  // The page box text, "current/count".
  virtual void ShowPageText(const std::string& text) = 0;
  // Page count, page aspect (height / width) and zoom mode, for the index bar.
  virtual void ShowPageInfo(int pageCount, double aspect, int zoomMode) = 0;
  // The zoom list shows `mode` (no other effect).
  virtual void SelectZoomIndex(int mode) = 0;
  // The active view's scroll position, client size and total size changed.
  virtual void ReportScroll(QPoint scroll, QSize client, QSize total) = 0;
  virtual bool IsFullScreen() const = 0;
  // The full-screen / window command. A presenter's own change is reported to the
  // others; one applied from a received action is not sent back.
  virtual void ToggleFullScreen(bool report) = 0;
  // 1 presenter, 2 viewer.
  virtual commands::Role Role() const = 0;
  // In the viewer role: whether the local user may still annotate (the server
  // admitted this window as a viewer who may draw).
  virtual bool ViewerMayDraw() const { return false; }
  // A command chosen in the view's context menu.
  virtual void OnViewCommand(unsigned command) = 0;
  // A document the local user opened in `viewNumber`, to be uploaded for the others.
  virtual void ShareDocument(uint16_t viewNumber, const std::string& path) = 0;

 protected:
  ~ViewFrame() = default;
};

}  // namespace viewer
