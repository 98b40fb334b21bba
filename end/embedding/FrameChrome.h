// The document window's chrome: the main and page tool bars docked at the top,
// the draw-tool and colour palettes that float under the drop-down arrows, the
// zoom list, the page box, the tab bar at the right end of the page bar, and the
// "Outline" dock with the page index bar. A QMainWindow used as a child widget
// gives the dock areas; its central widget holds the page views. Bar states
// follow the frame's commands at idle time.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/FrameModes.h"
#include "viewer/PageIndexBar.h"

class DocumentFrame;
class PageNumberBox;
class DocumentToolBar;
class QAction;
class QComboBox;
class QDockWidget;
class QMainWindow;
class QToolButton;
class QWidget;

class FrameChrome : public QObject, public viewer::IndexFrame {
 public:
  // Zoom list entries; the index is the view's zoom mode.
  static constexpr const char* kZoomEntries[] = {"400%", "300%", "200%", "100%",    "90%",       "80%",
                                                 "75%",  "50%",  "40%",  "Fit Width", "Fit Height"};

  FrameChrome(DocumentFrame* frame, QWidget* tabBar);
  ~FrameChrome() override;

  // Where the page views live.
  QWidget* ViewHost() const { return viewHost_; }
  QMainWindow* DockHost() const { return dockHost_; }
  DocumentToolBar* MainBar() const { return mainBar_; }
  DocumentToolBar* PageBar() const { return pageBar_; }
  DocumentToolBar* DrawPalette() const { return drawPalette_; }
  DocumentToolBar* ColourPalette() const { return colourPalette_; }
  QComboBox* ZoomList() const { return zoomList_; }
  PageNumberBox* PageBox() const { return pageBox_; }
  QDockWidget* IndexDock() const { return indexDock_; }
  viewer::PageIndexBar* IndexBar() const { return indexBar_; }
  // The button of a command on a bar or palette, or null.
  QToolButton* Button(unsigned command) const;
  QAction* Action(unsigned command) const;
  // The main bar's image list (see commands::kImageCount).
  const std::vector<QIcon>& ImageList() const { return images_; }
  // The image a main-bar button shows now (-1: its own picture).
  int ButtonImage(unsigned command) const;

  // Enables, checks and pictures every button from the frame's state, as the idle
  // update does.
  void UpdateCommandUI();
  // Runs UpdateCommandUI once the events queued now are handled.
  void ScheduleUpdate();

  // Drop-down arrows: the palette floats with its top-left corner at the button's
  // lower-left corner.
  void DropDown(unsigned command);
  void HidePalettes();

  void ShowTabBar(bool shown);
  void ShowIndexBar(bool shown);
  // Bars for a role: the presenter sees the main and page bars, the viewer none,
  // or the main bar (its tools and colours) when it may draw.
  void ApplyRole(commands::Role role, bool viewerMayDraw = false);
  // Full screen hides every bar; leaving shows them again in the presenter role.
  void EnterFullScreen();
  void LeaveFullScreen(commands::Role role, bool viewerMayDraw = false);

  // What the frame hears from its views.
  void ShowPageText(const std::string& text);
  void ShowPageInfo(int pageCount, double aspect);
  void SelectZoomIndex(int index);
  void ReportScroll(QPoint scroll, QSize client, QSize total);

  // viewer::IndexFrame
  void TurnToPage(int page) override;
  void ScrollViewToFraction(float x, float y) override;
  int ShownPage() const override;
  QImage ShownPagePicture() override;
  bool HasActiveView() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildImageList();
  QAction* AddCommand(QWidget* bar, unsigned command, const char* icon, const char* tip);
  void BuildMainBar();
  void BuildPageBar(QWidget* tabBar);
  void BuildPalettes();
  void BuildIndexDock();
  void Issue(unsigned command);
  void SetButtonImage(unsigned command, int image);

  DocumentFrame* frame_;
  QMainWindow* dockHost_;
  QWidget* viewHost_;
  DocumentToolBar* mainBar_ = nullptr;
  DocumentToolBar* pageBar_ = nullptr;
  DocumentToolBar* drawPalette_ = nullptr;
  DocumentToolBar* colourPalette_ = nullptr;
  QComboBox* zoomList_ = nullptr;
  PageNumberBox* pageBox_ = nullptr;
  QAction* tabAction_ = nullptr;
  QDockWidget* indexDock_ = nullptr;
  viewer::PageIndexBar* indexBar_ = nullptr;
  std::vector<QIcon> images_;
  std::map<unsigned, QAction*> actions_;
  std::map<unsigned, QPointer<QToolButton>> buttons_;
  std::map<unsigned, int> buttonImages_;
  bool updating_ = false;
  bool updateScheduled_ = false;
  // What the index bar's viewport rectangle was last made from.
  QPoint viewScroll_;
  QSize viewClient_, viewTotal_;
  std::optional<commands::ColourBarMode> paletteMode_;  // what the palette's swatches show
};
