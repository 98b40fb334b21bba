/*
 * A small frameless, always-on-top tool window that holds one icon button; a click passes
 * kShareCommand to the callback given at construction. ShowPushWindow gets the X11 desktop once,
 * starts the follow timer and places the window against a frame. Each tick of the timer then moves
 * it next to the active top-level window of any other application. The window also keeps the
 * drawing and view to be shared, and hands out the drawing only while the view still shows it as
 * drawing 0.
 */
#include "sharing/ShareButtonWindow.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include "controls/IconButton.h"
#include "viewer/PageView.h"

namespace {

// The button's picture: a screen with an arrow leaving it, on a clear ground so
// that the button's edge shows round it.
QIcon PushIcon() {
  // The picture has the window's size, and setIconSize uses the same size, so the icon fills the
  // button.
  QPixmap picture(ShareButtonWindow::kWidth, ShareButtonWindow::kHeight);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x20, 0x40, 0x80), 1));
  painter.setBrush(QColor(0xC8, 0xE0, 0xFF));
  // Half-pixel coordinates put the 1-pixel antialiased outline on pixel centres.
  painter.drawRect(QRectF(3.5, 3.5, 12, 9));
  painter.drawLine(QPointF(7, 14.5), QPointF(12, 14.5));
  painter.setPen(QPen(QColor(0xD0, 0x30, 0x20), 2));
  // The shaft and two heads of the arrow meet at (20, 8).
  painter.drawLine(QPointF(10, 8), QPointF(20, 8));
  painter.drawLine(QPointF(17, 5), QPointF(20, 8));
  painter.drawLine(QPointF(17, 11), QPointF(20, 8));
  painter.end();
  return QIcon(picture);
}

}  // namespace

ShareButtonWindow::ShareButtonWindow(std::function<void(unsigned)> issueCommand)
    : platform::Window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                    Qt::WindowDoesNotAcceptFocus),
      issueCommand_(std::move(issueCommand)),
      button_(new IconButton(this)) {
  setObjectName("ShareButtonWindow");
  setWindowTitle("Push");
  // Pressing the button must leave the application to be shared in the foreground.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFixedSize(kWidth, kHeight);
  button_->setObjectName("Push");
  button_->setGeometry(0, 0, kWidth, kHeight);
  // NoFocus, together with WindowDoesNotAcceptFocus, keeps a click from taking focus from the
  // shared application.
  button_->setFocusPolicy(Qt::NoFocus);
  button_->setIcon(PushIcon());
  button_->setIconSize(QSize(kWidth, kHeight));
  button_->setToolTip(QString::fromUtf8(kToolTip));
  QObject::connect(button_, &QPushButton::clicked, this, [this] {
    // With an empty callback a click does nothing.
    if (issueCommand_) issueCommand_(kShareCommand);
  });
}

ShareButtonWindow::~ShareButtonWindow() = default;

sharing::WindowId ShareButtonWindow::WindowId() { return static_cast<sharing::WindowId>(winId()); }

bool ShareButtonWindow::ShowPushWindow(QWidget* frame, std::string* why) {
  // The desktop is looked up once and cached; after a failed lookup it stays empty, so the next
  // call tries again.
  if (!desktop_) desktop_ = sharing::X11Desktop::OfApplication(why);
  if (!desktop_) return false;
  SetTimer(sharing::kFollowTimer, sharing::kFollowPeriodMs);
  show();
  if (frame) {
    // The frame's rectangle in global screen coordinates, from which PushPointFor picks the spot.
    const QRect onScreen(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    PlaceAt(sharing::PushPointFor(onScreen));
    // After the button window appears, the frame's own window is brought back to the front and
    // activated.
    frame->window()->raise();
    frame->window()->activateWindow();
  }
  return true;
}

void ShareButtonWindow::HidePushWindow() {
  KillTimer(sharing::kFollowTimer);
  hide();
  // Resetting position_ means the next FollowPoint starts with no previous position to go on.
  position_ = QPoint(0, 0);
}

void ShareButtonWindow::AttachCapture(drawing::PageDrawing* drawing, PageView* view) {
  sharedDrawing_ = drawing;
  sharedView_ = view;
}

PageView* ShareButtonWindow::SharedView() const { return sharedView_.data(); }

drawing::PageDrawing* ShareButtonWindow::SharedDrawing() const {
  // The drawing is returned only while a view is set and its drawing 0 is still the attached one;
  // otherwise the result is null.
  return sharedView_ && sharedView_->Drawing(0) == sharedDrawing_ ? sharedDrawing_ : nullptr;
}

void ShareButtonWindow::PlaceAt(QPoint point) {
  // The remembered position is what FollowPoint receives on the next tick.
  position_ = point;
  move(point);
  raise();
}

bool ShareButtonWindow::FollowForeground() {
  if (!desktop_) return false;
  const sharing::WindowId active = desktop_->ActiveWindow();
  // With no active window, the button stays where it is.
  if (active == 0) return false;
  // Never itself, however the window manager names it.
  const sharing::WindowId self = WindowId();
  const sharing::WindowId top = desktop_->TopLevelOf(active);
  // Comparing top-level windows excludes this window and any window that shares its top level.
  if (active == self || top == 0 || top == desktop_->TopLevelOf(self)) return false;
  const std::optional<QRect> rect = desktop_->WindowRect(active);
  if (!rect) return false;
  // FollowPoint is given the target's rectangle, whether the target can be seen, and the last
  // position; no point means no move.
  const std::optional<QPoint> point = sharing::FollowPoint(*rect, desktop_->IsViewable(active), position_);
  if (!point) return false;
  PlaceAt(*point);
  return true;
}

void ShareButtonWindow::OnTimer(unsigned id) {
  // Timers with any other id are ignored.
  if (id == sharing::kFollowTimer) FollowForeground();
}
