/*
 * Runs the login dialog that turns into the class window around the folio document window. The
 * constructor places the login controls at fixed layout positions and creates the document window
 * hidden. OnLogin checks the address and starts Folio_Connect. The library's later answers arrive
 * as events, which event() reads and OnHostEvent turns into entering the class, returning to login
 * or a message. LoginControls switches between the two modes, and Message reports to standard
 * error and to messageBox_.
 */
#include "PodiumDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <cstdio>

#include "PodiumAboutDialog.h"
#include "LoginLayout.h"
#include "PodiumIcon.h"
#include "folio.h"

namespace {

void ShowMessageBox(QWidget* owner, const std::string& text) {
  // Owned by the dialog, the program's name as caption, OK only.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Podium"), QString::fromStdString(text), QMessageBox::Ok,
                  owner);
  box.button(QMessageBox::Ok)->setText(QString::fromUtf8("确定"));
  box.exec();
}

void Place(QWidget* widget, const podium::layout::Box& box) {
  widget->setGeometry(box.x, box.y, box.width, box.height);
}

}  // namespace

PodiumDlg::PodiumDlg(const podium::Options& options, podium::ScriptPlayer* script, QWidget* parent)
    : QDialog(parent), options_(options), script_(script), messageBox_(ShowMessageBox) {
  setWindowTitle(QStringLiteral("Podium"));
  setWindowIcon(podium::Icon());
  QFont font;
  // Qt takes the first of these families that is installed.
  font.setFamilies({QString::fromUtf8("宋体"), QStringLiteral("WenQuanYi Zen Hei")});
  font.setPointSize(9);
  setFont(font);

  // The about box lives in the system menu where there is one; desktops here give
  // programs no say in that menu, so it is the Help menu's entry.
  menu_ = new QMenuBar(this);
  QMenu* help = menu_->addMenu(QString::fromUtf8("帮助(&H)"));
  help->addAction(QString::fromUtf8("关于 Podium(&A)..."), this, &PodiumDlg::OnAbout);

  label_ = new QLabel(QString::fromUtf8("服务器IP："), this);
  address_ = new QLineEdit(QString::fromStdString(options.address), this);
  login_ = new QPushButton(QString::fromUtf8("登录"), this);
  cancel_ = new QPushButton(QString::fromUtf8("取消"), this);
  login_->setDefault(true);
  label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Place(label_, podium::layout::kAddressLabel);
  Place(address_, podium::layout::kAddressBox);
  Place(login_, podium::layout::kLoginButton);
  Place(cancel_, podium::layout::kCancelButton);
  connect(login_, &QPushButton::clicked, this, &PodiumDlg::OnLogin);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  address_->setFocus();

  // Created at 100 x 100 and hidden; PlaceDocumentWindow gives it its real size later. When
  // creation fails documentWindow_ stays null, the login path still works and entering the class
  // is skipped.
  documentWindow_ = Folio_Create(FolioRect{0, 0, 100, 100}, static_cast<QWidget*>(this), nullptr);
  if (documentWindow_) {
    FolioPostMessage(documentWindow_, FOLIO_MSG_READY, FOLIO_READY_MAGIC, 0);
    static_cast<QWidget*>(documentWindow_)->hide();
  }
  // Sets the login title and the 300 x 200 size.
  LoginControls(true);
}

PodiumDlg::~PodiumDlg() {
  // Before QWidget's destructor deletes the children: the library tears its
  // window down itself.
  if (script_) script_->Stop();
  Folio_Clear();
  // PlaceDocumentWindow returns on null, so from here on it no longer touches the document window
  // during the rest of the teardown.
  documentWindow_ = nullptr;
}

int PodiumDlg::MenuHeight() const {
  // A native menu bar sits outside the client area, so it takes no height.
  if (menu_ == nullptr || menu_->isNativeMenuBar()) return 0;
  return menu_->sizeHint().height();
}

void PodiumDlg::OnLogin() {
  const std::string address = address_->text().toStdString();
  // On failure the address is selected so that the next keystrokes replace it.
  if (!podium::AddressFits(address)) {
    Message(podium::kAddressTooLong);
    address_->setFocus();
    address_->selectAll();
    return;
  }
  // Login stays disabled while the connection is pending. Only an immediate failure here or a
  // return to login enables it again.
  login_->setEnabled(false);
  std::fprintf(stderr, "podium: connecting to %s:%d\n", address.c_str(), options_.port);
  if (!Folio_Connect(address.c_str(), options_.port)) {
    login_->setEnabled(true);
    Message(podium::kConnectFailedAtOnce);
  }
}

void PodiumDlg::OnAbout() {
  PodiumAboutDialog about(this);
  about.exec();
}

bool PodiumDlg::event(QEvent* event) {
  unsigned message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  // Events that are not library messages go to QDialog. Library messages other than
  // FOLIO_HOST_EVENT are consumed without action.
  if (!FolioReadMessage(event, &message, &wParam, &lParam)) return QDialog::event(event);
  if (message == FOLIO_HOST_EVENT) OnHostEvent(wParam, lParam);
  return true;
}

void PodiumDlg::keyPressEvent(QKeyEvent* event) {
  // In class, Escape is dropped, since QDialog would otherwise reject and close the window.
  if (inClass_ && event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void PodiumDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (menu_) menu_->setGeometry(0, 0, width(), MenuHeight());
  PlaceDocumentWindow();
}

void PodiumDlg::PlaceDocumentWindow() {
  if (documentWindow_ == nullptr) return;
  const int top = MenuHeight();
  static_cast<QWidget*>(documentWindow_)->setGeometry(0, top, width(), height() - top);
}

void PodiumDlg::OnHostEvent(uintptr_t wParam, intptr_t lParam) {
  const podium::HostEventAnswer answer = podium::AnswerHostEvent(wParam, lParam);
  switch (answer.reaction) {
    case podium::Reaction::kIgnore:
      return;
    case podium::Reaction::kEnterClass:
      // lParam is taken as the user id.
      if (documentWindow_) EnterClass(static_cast<int32_t>(lParam));
      return;
    case podium::Reaction::kBackToLogin:
      // Stops any running script before the login controls come back.
      if (script_) script_->Stop();
      Message(answer.message);
      LoginControls(true);
      return;
    case podium::Reaction::kReport:
      Message(answer.message);
      return;
  }
}

void PodiumDlg::LoginControls(bool on) {
  inClass_ = !on;
  if (on && documentWindow_) static_cast<QWidget*>(documentWindow_)->hide();
  for (QWidget* control : {static_cast<QWidget*>(address_), static_cast<QWidget*>(login_),
                           static_cast<QWidget*>(cancel_), static_cast<QWidget*>(label_)})
    control->setVisible(on);
  if (on) {
    setWindowTitle(QString::fromUtf8("登录服务器"));
    login_->setEnabled(true);
    resize(podium::layout::kLoginWidth, podium::layout::kLoginHeight);
  } else {
    // userId_ must already be set; EnterClass stores it before calling here.
    setWindowTitle(QString::fromStdString(podium::ClassTitle(userId_)));
  }
}

void PodiumDlg::EnterClass(int32_t userId) {
  userId_ = userId;
  std::printf("podium: logged in as user %d\n", userId);
  // Flushed at once so that a program reading standard output sees the login without waiting for
  // the buffer.
  std::fflush(stdout);
  LoginControls(false);
  resize(podium::layout::kClassWidth, podium::layout::kClassHeight);
  if (options_.positioned) {
    move(options_.x, options_.y);
  } else if (const QScreen* where = screen()) {
    const QRect area = where->availableGeometry();
    // The window is centred on the available area: a 1920 x 1080 area at 0,0 puts it at 560, 240.
    move(area.x() + (area.width() - podium::layout::kClassWidth) / 2,
         area.y() + (area.height() - podium::layout::kClassHeight) / 2);
  }
  PlaceDocumentWindow();
  auto* window = static_cast<QWidget*>(documentWindow_);
  window->show();
  // The keyboard goes to the innermost shown part of the document window that
  // takes it (the page under the view's scroll area), so that the page keys work
  // before anyone clicks.
  QWidget* keys = window;
  for (QWidget* part : window->findChildren<QWidget*>()) {
    const bool takesKeys = (part->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus && part->isVisibleTo(window);
    // keys moves only to a part nested inside the current choice. The deepest chain therefore
    // wins, and among siblings the first one found wins.
    if (takesKeys && (keys == window || keys->isAncestorOf(part))) keys = part;
  }
  keys->setFocus();

  if (!options_.open.empty()) Folio_OpenFile(FOLIO_OPEN_ACTIVE_VIEW, options_.open.c_str());
  if (options_.viewer) FolioPostMessage(documentWindow_, FOLIO_MSG_ROLE, FOLIO_ROLE_VIEWER, 0);
  // scriptStarted_ keeps a return to class after a new login from starting the script again.
  if (script_ && !scriptStarted_) {
    scriptStarted_ = true;
    script_->Start(documentWindow_);
  }
}

void PodiumDlg::Message(const std::string& text) {
  // Also on standard error, for whoever started the program from a terminal.
  std::fprintf(stderr, "podium: %s\n", text.c_str());
  // messageBox_ starts as ShowMessageBox; when it is empty the text goes to standard error only.
  if (messageBox_) messageBox_(this, text);
}
