/*
 * Builds and runs the frame's chrome: a dock host inside the frame holds the main tool bar and the
 * page bar at the top, an outline dock on the left and, in the centre, the view host in which the
 * views are placed. Two floating palettes, draw tools and colours, drop down from arrow buttons.
 * Every button issues its command through Issue to the frame's OnCommand; after each command, and
 * whenever the event loop is about to wait, UpdateCommandUI reads the frame's CommandState and
 * sets enabled, checked and icon states. An application-wide event filter hides the palettes on
 * outside presses and leaves full screen on Escape or deactivation.
 */
#include "embedding/FrameChrome.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStyleOptionToolButton>
#include <QTimer>
#include <QToolButton>

#include "annotation/Palette.h"
#include "controls/PageNumberBox.h"
#include "controls/DocumentToolBar.h"
#include "embedding/CommandState.h"
#include "embedding/DocumentFrame.h"
#include "platform/DC.h"
#include "viewer/PageView.h"

using namespace commands;

// Registers the folio resource before any icon is loaded from it; kept outside the namespace,
// where the macro can be used.
static void InitFolioResources() { Q_INIT_RESOURCE(folio); }

namespace {

// Pixels: one colour swatch in the swatch strip, the minimum height of the band painted behind a
// bar, and one tool button used to size the zoom list and page box.
constexpr int kSwatchWidth = 20;
constexpr int kBarHeight = 30;
constexpr int kButtonWidth = 24;

// The dock host paints the band behind the two docked bars, whose own background
// is left out (no-erase).
class DockArea : public QMainWindow {
 public:
  explicit DockArea(QWidget* parent) : QMainWindow(parent) {
    setWindowFlags(Qt::Widget);  // a main window is a window of its own unless told otherwise
    background_ = QImage(":/folio/icons/toolbar-background.svg");
  }
  std::vector<QWidget*> bars;

 protected:
  // The background image is stretched behind each visible bar still docked in this host, at least
  // kBarHeight tall.
  void paintEvent(QPaintEvent* event) override {
    QMainWindow::paintEvent(event);
    QPainter painter(this);
    for (QWidget* bar : bars)
      if (bar->isVisible() && bar->parentWidget() == this)
        painter.drawImage(QRect(bar->x(), bar->y(), bar->width(), std::max(bar->height(), kBarHeight)), background_);
  }

 private:
  QImage background_;
};

// A tool button with a drop-down arrow: a press on the arrow floats a palette
// instead of opening a menu; a press on the rest issues the button's command.
class DropDownButton : public QToolButton {
 public:
  DropDownButton(QWidget* parent, std::function<void()> dropDown)
      : QToolButton(parent), dropDown_(std::move(dropDown)), menu_(new QMenu(this)) {
    setMenu(menu_);  // only so that the arrow is drawn; it never opens
    setPopupMode(QToolButton::MenuButtonPopup);
  }
  // The style decides where the arrow part lies, so the hit test follows the current style.
  QRect ArrowRect() const {
    QStyleOptionToolButton option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, this);
  }

 protected:
  // A left press on the arrow opens the palette and never reaches the button, so the button's own
  // command is not issued.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && ArrowRect().contains(event->position().toPoint())) {
      event->accept();
      if (dropDown_) dropDown_();
      return;
    }
    QToolButton::mousePressEvent(event);
  }

 private:
  std::function<void()> dropDown_;
  QMenu* menu_;
};

// One font shared by the zoom list, the page box and the tab bar.
QFont ToolBarFont() {
  const platform::Font font = platform::Font::Point("MS Sans Serif", 80);
  return platform::QFontFor(font, std::abs(font.height));
}

// Swatches on the mask colour (silver) are cut out: the silver swatch shows empty.
QImage Masked(QImage image) {
  // Converted to ARGB32 so each pixel can be edited as a QRgb and a zero pixel is fully
  // transparent.
  image = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] & 0x00FFFFFF) == 0x00C0C0C0) row[x] = 0;
  }
  return image;
}

// "open" loads :/folio/icons/open.svg.
QIcon Icon(const char* name) { return QIcon(QStringLiteral(":/folio/icons/%1.svg").arg(QLatin1String(name))); }

}  // namespace

FrameChrome::FrameChrome(DocumentFrame* frame, QWidget* tabBar) : QObject(frame), frame_(frame) {
  InitFolioResources();
  auto* host = new DockArea(frame);
  dockHost_ = host;
  dockHost_->setObjectName("DockHost");
  dockHost_->setDockNestingEnabled(false);
  viewHost_ = new QWidget(dockHost_);
  viewHost_->setObjectName("ViewHost");
  dockHost_->setCentralWidget(viewHost_);
  dockHost_->setGeometry(frame->rect());
  BuildImageList();
  BuildMainBar();
  BuildPalettes();
  BuildPageBar(tabBar);
  // Set only after both bars exist, so the dock host paints behind exactly these two.
  host->bars = {mainBar_, pageBar_};
  BuildIndexDock();
  dockHost_->show();
  // The view host is filtered to lay out the views on its resizes; the application filter sees
  // presses, keys and deactivation for the palettes and full screen.
  viewHost_->installEventFilter(this);
  qApp->installEventFilter(this);
  // The idle update: bar states follow the commands whenever the loop has nothing else to do.
  if (auto* dispatcher = QAbstractEventDispatcher::instance())
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { UpdateCommandUI(); });
  UpdateCommandUI();
}

// The palettes have no parent widget, so they are deleted here, after the application filter,
// which calls HidePalettes, is gone.
FrameChrome::~FrameChrome() {
  qApp->removeEventFilter(this);
  delete drawPalette_;
  delete colourPalette_;
}

void FrameChrome::BuildImageList() {
  images_.assign(kImageCount, QIcon());
  const char* first[] = {"open", "saveas", "select", "pen", "text", "share", "fullscreen", "newblank"};
  for (int i = 0; i < kPaletteImageFirst; ++i) images_[static_cast<size_t>(i)] = Icon(first[i]);
  const char* palette[] = {"pen", "highlighter", "line", "note", "rect", "roundrect", "ellipse", "pointer", "delete",
                           "newblank"};
  for (int i = 0; i < 10; ++i) images_[static_cast<size_t>(kPaletteImageFirst + i)] = Icon(palette[i]);
  // Bitmap 167: 16 pen swatches, then 16 fill swatches, 20 pixels wide.
  const QImage strip = Masked(QImage(":/folio/icons/swatches.svg"));
  // Swatch i is cut from x = i * 20, so swatch 3 takes the strip's columns 60 to 79.
  for (int i = 0; i < 2 * kPaletteSize; ++i)
    images_[static_cast<size_t>(kPenImageFirst + i)] =
        QIcon(QPixmap::fromImage(strip.copy(i * kSwatchWidth, 0, kSwatchWidth, strip.height())));
}

// Every action starts checkable and is kept in actions_ by command, so UpdateCommandUI reaches it;
// a later AddCommand for the same command replaces the map entry.
QAction* FrameChrome::AddCommand(QWidget* bar, unsigned command, const char* icon, const char* tip) {
  auto* action = new QAction(Icon(icon), QString::fromUtf8(tip), bar);
  action->setToolTip(QString::fromUtf8(tip));
  action->setCheckable(true);
  action->setData(command);
  QObject::connect(action, &QAction::triggered, this, [this, command] { Issue(command); });
  actions_[command] = action;
  return action;
}

void FrameChrome::BuildMainBar() {
  mainBar_ = new DocumentToolBar("Main", dockHost_);
  mainBar_->setMovable(false);
  mainBar_->setFloatable(false);
  mainBar_->setAllowedAreas(Qt::TopToolBarArea);
  mainBar_->setIconSize(QSize(16, 16));
  // Command 0 marks a separator and command 1 the zoom list's place, so neither may be a real
  // command in this table.
  struct Button {
    unsigned command;
    const char* icon;
    const char* tip;
  };
  const Button buttons[] = {
      {kOpen, "open", "打开"},          {kSave, "saveas", "另存为"},        {0, nullptr, nullptr},
      {kSelect, "select", "Select"},    {kDraw, "pen", "Draw"},             {kText, "text", "Text"},
      {kPenColour, "pen", "Draw Color"}, {kFillColour, "pen", "Fill Color"}, {0, nullptr, nullptr},
      {kFullScreen, "fullscreen", "FullScreen"}, {kZoomOut, "zoomout", "Zoom out"}, {1, nullptr, nullptr},
      {kZoomIn, "zoomin", "Zoom in"},   {kOriginalSize, "original", "Original Size"},
      {kFitHeight, "fitheight", "Fit Height"}, {kFitWidth, "fitwidth", "Fit Width"},
      {kShareBar, "share", "Share App UI"},
  };
  for (const Button& b : buttons) {
    if (b.command == 0) {
      mainBar_->addSeparator();
      continue;
    }
    if (b.command == 1) {
      // The zoom list takes the place of three buttons on the main bar.
      zoomList_ = new QComboBox(mainBar_);
      zoomList_->setObjectName("ZoomList");
      // Entries are added in zoom-index order: an entry's index is the zoom index that ChooseZoom
      // and SelectZoomIndex use.
      for (const char* entry : kZoomEntries) zoomList_->addItem(QString::fromLatin1(entry));
      zoomList_->setMaxVisibleItems(11);
      zoomList_->setMinimumWidth(3 * kButtonWidth + 18);
      zoomList_->setFont(ToolBarFont());
      zoomList_->setCurrentIndex(3);
      zoomList_->setFocusPolicy(Qt::ClickFocus);
      // activated is emitted only for a user's choice, so the chrome's own setCurrentIndex calls
      // never reach the frame.
      QObject::connect(zoomList_, &QComboBox::activated, this, [this](int index) { frame_->ChooseZoom(index); });
      mainBar_->addWidget(zoomList_);
      continue;
    }
    QAction* action = AddCommand(mainBar_, b.command, b.icon, b.tip);
    // These three get an arrow button that opens a palette; the others are plain bar buttons whose
    // widget is looked up for buttons_.
    if (b.command == kDraw || b.command == kPenColour || b.command == kFillColour) {
      const unsigned command = b.command;
      auto* button = new DropDownButton(mainBar_, [this, command] { DropDown(command); });
      button->setDefaultAction(action);
      button->setAutoRaise(true);
      button->setIconSize(QSize(kSwatchWidth, 16));
      mainBar_->addWidget(button);
      buttons_[command] = button;
    } else {
      mainBar_->addAction(action);
      buttons_[b.command] = qobject_cast<QToolButton*>(mainBar_->widgetForAction(action));
    }
  }
  // No-erase leaves the bar's background to the dock host's paint.
  mainBar_->SetNoErase(true);
  dockHost_->addToolBar(Qt::TopToolBarArea, mainBar_);
  // The break puts the page bar on its own row under the main bar.
  dockHost_->addToolBarBreak(Qt::TopToolBarArea);
}

void FrameChrome::BuildPageBar(QWidget* tabBar) {
  pageBar_ = new DocumentToolBar("Page", dockHost_);
  pageBar_->setMovable(false);
  pageBar_->setFloatable(false);
  pageBar_->setAllowedAreas(Qt::TopToolBarArea);
  pageBar_->setIconSize(QSize(16, 16));
  auto add = [this](unsigned command, const char* icon, const char* tip) {
    QAction* action = AddCommand(pageBar_, command, icon, tip);
    // Page-bar commands are plain buttons, not toggles.
    action->setCheckable(false);
    pageBar_->addAction(action);
    buttons_[command] = qobject_cast<QToolButton*>(pageBar_->widgetForAction(action));
  };
  add(kFirstPage, "first", "First Page");
  add(kPrevPage, "prev", "Pre Page");
  // The page box takes the place of two buttons on the page bar.
  pageBox_ = new PageNumberBox(pageBar_);
  pageBox_->setFixedWidth(2 * kButtonWidth + 16);
  pageBox_->setFont(ToolBarFont());
  pageBox_->setFrame(true);
  // A typed page goes straight to the active view; with none, nothing happens.
  pageBox_->SetGoToPage([this](int page) {
    if (PageView* view = frame_->ActiveView()) view->GoToPage(page, true);
  });
  pageBar_->addWidget(pageBox_);
  add(kNextPage, "next", "Next Page");
  add(kLastPage, "last", "Last Page");
  // The tab bar takes the rest of the page bar, to its right end.
  tabBar->setFont(ToolBarFont());
  tabBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The tab bar's widget action stays hidden until LayOut sees tabs through ShowTabBar.
  tabAction_ = pageBar_->addWidget(tabBar);
  tabAction_->setVisible(false);
  pageBar_->SetNoErase(true);
  dockHost_->addToolBar(Qt::TopToolBarArea, pageBar_);
}

void FrameChrome::BuildPalettes() {
  auto makePalette = [this](const char* title, int columns, const std::vector<unsigned>& commands,
                            const std::vector<const char*>& icons, const std::vector<const char*>& tips) {
    // A floating palette: a small tool window of its own with a title and no close
    // box. It has no parent widget, so that the frame can change windows (full
    // screen) without taking tool windows along; the chrome deletes it.
    auto* palette = new DocumentToolBar(QString::fromUtf8(title));
    palette->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    palette->setWindowTitle(QString::fromUtf8(title));
    palette->setMovable(false);
    auto* grid = new QWidget(palette);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(1);
    for (size_t i = 0; i < commands.size(); ++i) {
      QAction* action = AddCommand(palette, commands[i], icons[i], tips[i]);
      auto* button = new QToolButton(grid);
      button->setDefaultAction(action);
      button->setAutoRaise(true);
      button->setIconSize(QSize(kSwatchWidth, 16));
      // Buttons fill the grid row by row: with 5 columns, button 7 sits in row 1, column 2.
      layout->addWidget(button, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
      buttons_[commands[i]] = button;
    }
    palette->addWidget(grid);
    palette->adjustSize();
    palette->hide();
    return palette;
  };
  // The ten icons and tips below are matched to kDrawPaletteButtons by position.
  std::vector<unsigned> shapes(std::begin(kDrawPaletteButtons), std::end(kDrawPaletteButtons));
  drawPalette_ = makePalette("Draw Tools", 5, shapes,
                             {"pen", "highlighter", "line", "note", "rect", "roundrect", "ellipse", "pointer",
                              "delete", "newblank"},
                             {"Pen", "荧光笔", "画直线", "气泡标注", "矩形", "圆角矩形", "椭圆", "指针", "删除对象",
                              "新建白纸"});
  std::vector<unsigned> colours;
  // Colour buttons start with a placeholder icon; UpdateCommandUI sets the pen or fill swatches
  // when the palette mode changes.
  std::vector<const char*> none(kPaletteSize, "pen"), tips;
  for (int i = 0; i < kPaletteSize; ++i) {
    colours.push_back(kPaletteFirst + static_cast<unsigned>(i));
    tips.push_back(kPalette[static_cast<size_t>(i)].penText);
  }
  colourPalette_ = makePalette("Select Color", 4, colours, none, tips);
}

void FrameChrome::BuildIndexDock() {
  indexDock_ = new QDockWidget("Outline", dockHost_);
  indexDock_->setObjectName("Outline");
  indexDock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  indexDock_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  // The caption uses the named CJK family when the system has it, else Tahoma; the index bar
  // itself goes back to the default font.
  const QString song = platform::FontFamilyFor("宋体");
  QFont caption(QFontDatabase::families().contains(song) ? song : platform::FontFamilyFor("Tahoma"));
  indexDock_->setFont(caption);
  indexBar_ = new viewer::PageIndexBar(indexDock_, this);
  indexBar_->setFont(QFont());
  // ShowIndexBar sets the dock to 144 wide whenever it shows; the outline starts hidden.
  indexBar_->resize(144, 200);
  indexDock_->setWidget(indexBar_);
  dockHost_->addDockWidget(Qt::LeftDockWidgetArea, indexDock_);
  indexDock_->hide();
}

QToolButton* FrameChrome::Button(unsigned command) const {
  const auto it = buttons_.find(command);
  // Commands without a button give null.
  return it == buttons_.end() ? nullptr : it->second.data();
}

QAction* FrameChrome::Action(unsigned command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

int FrameChrome::ButtonImage(unsigned command) const {
  const auto it = buttonImages_.find(command);
  return it == buttonImages_.end() ? -1 : it->second;
}

void FrameChrome::SetButtonImage(unsigned command, int image) {
  // Unchanged or out-of-range images are ignored, so a state function's -1 leaves the icon as it
  // is and the icon is reset only when the choice changes.
  if (ButtonImage(command) == image || image < 0 || image >= kImageCount) return;
  buttonImages_[command] = image;
  if (QAction* action = Action(command)) action->setIcon(images_[static_cast<size_t>(image)]);
}

// The frame acts first; then the palettes hide as their choice was made and an update is queued,
// so the bars show the command's effect.
void FrameChrome::Issue(unsigned command) {
  frame_->OnCommand(command);
  // A choice on a palette puts the palette away.
  if (ShapeOfCommand(command) >= 0 || command == kPointer || command == kNewBlank) drawPalette_->hide();
  if (command >= kPaletteFirst && command < kPaletteFirst + kPaletteSize) colourPalette_->hide();
  ScheduleUpdate();
}

void FrameChrome::ScheduleUpdate() {
  // Any number of commands in one loop pass cause one update: the flag holds until UpdateCommandUI
  // runs from the zero-delay timer.
  if (updateScheduled_) return;
  updateScheduled_ = true;
  QTimer::singleShot(0, this, [this] { UpdateCommandUI(); });
}

void FrameChrome::UpdateCommandUI() {
  updateScheduled_ = false;
  // updating_ keeps a call made during an update from starting a second one.
  if (updating_) return;
  updating_ = true;
  const FrameState state = frame_->CommandState();
  // Every registered action follows the enable rule; only checkable ones follow the check rule, so
  // page-bar buttons are never shown pressed.
  for (const auto& [command, action] : actions_) {
    action->setEnabled(IsEnabled(command, state));
    if (action->isCheckable()) action->setChecked(IsChecked(command, state));
  }
  SetButtonImage(kDraw, DrawButtonImage(state));
  SetButtonImage(kPenColour, PenButtonImage(state));
  SetButtonImage(kFillColour, FillButtonImage(state));
  if (paletteMode_ != state.colourBarMode) {
    // The colour palette shows pen or fill swatches as its mode says.
    paletteMode_ = state.colourBarMode;
    const int first = paletteMode_ == commands::ColourBarMode::kFill ? kFillImageFirst : kPenImageFirst;
    for (int i = 0; i < kPaletteSize; ++i)
      if (QAction* action = Action(kPaletteFirst + static_cast<unsigned>(i)))
        action->setIcon(images_[static_cast<size_t>(first + i)]);
  }
  // The list is not changed while its drop-down is open, so the user's browsing is not disturbed.
  if (zoomList_->currentIndex() != state.zoomIndex && !zoomList_->view()->isVisible()) {
    const QSignalBlocker block(zoomList_);
    zoomList_->setCurrentIndex(state.zoomIndex);
  }
  // A zoom that keeps the scroll position changes the view's total size without a
  // scroll report: the viewport rectangle follows the view here as well.
  if (PageView* view = frame_->ActiveView(); view && indexDock_->isVisible()) {
    const QPoint scroll = view->ScrollPosition();
    const QSize client = view->ClientSize(), total = view->TotalSize();
    // Reported only on change; ShowPageInfo and ShowIndexBar empty viewTotal_ to force the next
    // report.
    if (scroll != viewScroll_ || client != viewClient_ || total != viewTotal_) ReportScroll(scroll, client, total);
  }
  updating_ = false;
}

void FrameChrome::DropDown(unsigned command) {
  QToolButton* button = Button(command);
  if (!button) return;
  DocumentToolBar* palette = drawPalette_;
  // Pen and fill arrows set the colour-bar mode and update at once, so the colour palette already
  // shows the right swatches when it appears.
  if (command != kDraw) {
    frame_->SetColourBarMode(command == kPenColour ? commands::ColourBarMode::kPen : commands::ColourBarMode::kFill);
    palette = colourPalette_;
    UpdateCommandUI();
  }
  HidePalettes();
  // Placed at the button's bottom-left corner in screen coordinates, as the palettes are top-level
  // windows.
  palette->move(button->mapToGlobal(QPoint(0, button->height())));
  palette->show();
  palette->raise();
}

void FrameChrome::HidePalettes() {
  drawPalette_->hide();
  colourPalette_->hide();
}

void FrameChrome::ShowTabBar(bool shown) { tabAction_->setVisible(shown); }

void FrameChrome::ShowIndexBar(bool shown) {
  indexDock_->setVisible(shown);
  // viewTotal_ is emptied so the next update sends the viewport rectangle to the index bar.
  if (shown) dockHost_->resizeDocks({indexDock_}, {144}, Qt::Horizontal);
  viewTotal_ = QSize();
  ScheduleUpdate();
}

// Only the viewer role counts as not presenting: a viewer loses the outline and palettes, keeps
// the main bar only if allowed to draw, and never sees the page bar.
void FrameChrome::ApplyRole(commands::Role role, bool viewerMayDraw) {
  const bool presenter = role != commands::Role::kViewer;
  if (!presenter) {
    indexDock_->hide();
    HidePalettes();
  }
  mainBar_->setVisible(presenter || viewerMayDraw);
  pageBar_->setVisible(presenter);
}

void FrameChrome::EnterFullScreen() {
  // Full screen always starts in pen mode with all chrome hidden; the frame does the window change
  // itself.
  frame_->SetColourBarMode(commands::ColourBarMode::kPen);
  indexDock_->hide();
  mainBar_->hide();
  pageBar_->hide();
  HidePalettes();
}

void FrameChrome::LeaveFullScreen(commands::Role role, bool viewerMayDraw) {
  // Both bars are hidden first and then shown by role, giving the bars ApplyRole would; the
  // outline stays hidden.
  mainBar_->hide();
  pageBar_->hide();
  if (role != commands::Role::kViewer) {
    mainBar_->show();
    pageBar_->show();
  } else if (viewerMayDraw) {
    mainBar_->show();
  }
}

void FrameChrome::ShowPageText(const std::string& text) {
  // The box is not overwritten while it has focus, so a page number being typed survives.
  if (!pageBox_->hasFocus()) pageBox_->setText(QString::fromStdString(text));
  // The page number at the start of the text, less one (itself when it is not above 0).
  int number = 0;
  for (char c : text) {
    // Digits are read up to the first non-digit, and the 100000 check stops before the int can
    // overflow: "12 / 30" gives 12 and row 11, "abc" gives 0 and row 0.
    if (c < '0' || c > '9' || number > 100000) break;
    number = number * 10 + (c - '0');
  }
  indexBar_->SelectRow(number > 0 ? number - 1 : number);
  ScheduleUpdate();
}

void FrameChrome::ShowPageInfo(int pageCount, double aspect) {
  PageView* view = frame_->ActiveView();
  const documents::PageContainer* container = view ? view->Document().Container() : nullptr;
  // Pages go to the index bar only for an open document outside logo mode; otherwise it gets an
  // empty path.
  const bool pages = view && !view->IsLogoMode() && container &&
                     container->GetState() == documents::PageContainer::State::kOpen;
  indexBar_->SetPages(pageCount, aspect);
  indexBar_->SetDocument(view, pages ? container->Path() : std::string());
  viewTotal_ = QSize();  // the rectangle is made again at the next update
  ScheduleUpdate();
}

void FrameChrome::SelectZoomIndex(int index) {
  // Out-of-range indices leave the list as it is.
  if (index < 0 || index >= zoomList_->count()) return;
  const QSignalBlocker block(zoomList_);
  zoomList_->setCurrentIndex(index);
  ScheduleUpdate();
}

void FrameChrome::ReportScroll(QPoint scroll, QSize client, QSize total) {
  viewScroll_ = scroll;
  viewClient_ = client;
  viewTotal_ = total;
  indexBar_->UpdateViewportRect(scroll, client, total);
}

// The index bar's calls back into the active view: each does nothing, or returns -1 or an empty
// image, when there is none.
void FrameChrome::TurnToPage(int page) {
  if (PageView* view = frame_->ActiveView()) view->GoToPage(page, true);
}

void FrameChrome::ScrollViewToFraction(float x, float y) {
  if (PageView* view = frame_->ActiveView()) view->ScrollToFraction(x, y);
}

int FrameChrome::ShownPage() const {
  const PageView* view = frame_->ActiveView();
  return view ? view->CurrentPage() : -1;
}

QImage FrameChrome::ShownPagePicture() {
  PageView* view = frame_->ActiveView();
  return view ? view->PagePicture() : QImage();
}

bool FrameChrome::HasActiveView() const { return frame_->ActiveView() != nullptr; }

bool FrameChrome::eventFilter(QObject* watched, QEvent* event) {
  // The view host's resizes lay out the views; its events are never taken.
  if (watched == viewHost_) {
    if (event->type() == QEvent::Resize) frame_->LayOutViews();
    return false;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      // A press anywhere in the window but on a palette or its arrow puts the palettes away.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget) break;
      // Presses inside the frame hide the palettes, except on the drop-down buttons; the palettes,
      // being top-level windows outside the frame, keep them open.
      if (frame_->isAncestorOf(widget) && !dynamic_cast<DropDownButton*>(widget)) HidePalettes();
      break;
    }
    case QEvent::KeyPress: {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && frame_->IsFullScreen() && widget &&
          (widget == frame_ || frame_->isAncestorOf(widget))) {
        frame_->ToggleFullScreen(true);
        event->accept();
        return true;  // taken: it must not reach the next window up as well
      }
      break;
    }
    case QEvent::ApplicationDeactivate:
      // Losing the application's activation, as when another program is switched to, also leaves
      // full screen.
      if (watched == qApp && frame_->IsFullScreen()) frame_->ToggleFullScreen(true);
      break;
    default:
      break;
  }
  return false;
}
