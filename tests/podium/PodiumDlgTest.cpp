// The dialog in-process: host events turn into message boxes and into the login
// and class states; the log-in button checks the box first; the options that the
// classroom demo uses act once logged in.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

#include "PodiumDlg.h"
#include "TestSupport.h"
#include "folio.h"

namespace {

using testing_support::DeliverPostedEvents;
using testing_support::WaitUntil;

// Each test fills options_ and may load script_ before calling Make, since the dialog receives
// both at construction; messages_ collects every message box text in order instead of showing a
// modal box.
class Podium : public ::testing::Test {
 protected:
  // The dialog over `options_`; message boxes are recorded.
  void Make() {
    dialog_ = std::make_unique<PodiumDlg>(options_, &script_);
    // Replacing the message box keeps tests from blocking on a modal dialog, and the owner check
    // makes sure each box belongs to the dialog itself.
    dialog_->SetMessageBox([this](QWidget* owner, const std::string& text) {
      EXPECT_EQ(owner, dialog_.get());
      messages_.push_back(text);
    });
    dialog_->show();
  }

  // Resetting here destroys the dialog, whose message-box hook captures this fixture, before the
  // fixture itself goes.
  void TearDown() override { dialog_.reset(); }

  // Posts a host event as the library does and delivers it.
  void HostEvent(uintptr_t wParam, intptr_t lParam) {
    // Posting rather than sending puts the event in the queue as one from the library would
    // arrive; DeliverPostedEvents then runs it, so the checks that follow see its effect.
    QCoreApplication::postEvent(dialog_.get(), new FolioMessageEvent(FOLIO_HOST_EVENT, wParam, lParam));
    ASSERT_TRUE(DeliverPostedEvents());
  }

  QWidget* DocumentWindow() const { return static_cast<QWidget*>(dialog_->DocumentWindow()); }

  // One automation command of the document window, its answer.
  std::string Automate(const std::string& command) {
    // The buffer starts zeroed and its size travels in the request, so the reply reads back as a
    // NUL-terminated string whenever the command writes less than 4096 bytes.
    char reply[4096] = {};
    FolioAutomation request{command.c_str(), reply, sizeof reply};
    FolioSendMessage(dialog_->DocumentWindow(), FOLIO_MSG_AUTOMATION, 0, reinterpret_cast<intptr_t>(&request));
    return reply;
  }

  // The login state: the 300 by 200 dialog with the login title, the document window hidden, and
  // the address box and an enabled log-in button shown.
  bool InLoginState() const {
    return dialog_->windowTitle() == QString::fromUtf8("登录服务器") && dialog_->size() == QSize(300, 200) &&
           !DocumentWindow()->isVisible() && dialog_->LoginButton()->isVisible() &&
           dialog_->LoginButton()->isEnabled() && dialog_->AddressBox()->isVisible();
  }

  bool InClassState(int userId) const {
    // With a menu 20 pixels high, for example, the document window must be exactly QRect(0, 20,
    // 800, 580): everything under the menu bar.
    const int top = dialog_->MenuHeight();
    return dialog_->windowTitle() == QString::fromStdString(podium::ClassTitle(userId)) &&
           dialog_->size() == QSize(800, 600) && DocumentWindow()->isVisible() &&
           DocumentWindow()->geometry() == QRect(0, top, 800, 600 - top) && !dialog_->LoginButton()->isVisible() &&
           !dialog_->AddressBox()->isVisible();
  }

  podium::Options options_;
  podium::ScriptPlayer script_;
  std::unique_ptr<PodiumDlg> dialog_;
  std::vector<std::string> messages_;
};

TEST_F(Podium, StartsAskingForTheServerWithTheDocumentWindowHidden) {
  options_.address = "10.0.0.7";
  Make();
  ASSERT_NE(DocumentWindow(), nullptr);
  EXPECT_EQ(DocumentWindow()->parentWidget(), dialog_.get());
  EXPECT_TRUE(InLoginState());
  EXPECT_EQ(dialog_->AddressBox()->text(), QStringLiteral("10.0.0.7"));
  EXPECT_TRUE(dialog_->LoginButton()->isDefault());
  EXPECT_EQ(dialog_->LoginButton()->text(), QString::fromUtf8("登录"));
  EXPECT_EQ(dialog_->CancelButton()->text(), QString::fromUtf8("取消"));
}

TEST_F(Podium, LoggingInMakesTheClassWindowAndLosingTheServerAsksAgain) {
  Make();
  // wParam 1 is a successful login and lParam the user id, here 120.
  HostEvent(1, 120);
  EXPECT_TRUE(InClassState(120));
  EXPECT_EQ(dialog_->UserId(), 120);
  EXPECT_TRUE(messages_.empty());

  // A transfer failure is reported; the class goes on.
  HostEvent(4, 1);
  EXPECT_TRUE(InClassState(120));
  // One the window does not make: nothing at all.
  HostEvent(4, 3);
  EXPECT_EQ(messages_, std::vector<std::string>{"文档传送意外中断！"});

  // wParam 3, the lost connection, returns to the login state and says so.
  HostEvent(3, 0);
  EXPECT_TRUE(InLoginState());
  EXPECT_EQ(messages_.back(), "与服务器的连接已断开!");

  // A resize of the class window keeps the document window filling it.
  HostEvent(1, 121);
  // After logging in again, a resize must carry the document window along: 640 by 480 gives
  // QRect(0, top, 640, 480 - top).
  dialog_->resize(640, 480);
  ASSERT_TRUE(DeliverPostedEvents());
  const int top = dialog_->MenuHeight();
  EXPECT_EQ(DocumentWindow()->geometry(), QRect(0, top, 640, 480 - top));
}

TEST_F(Podium, EscapeEndsTheLoginButNotTheClass) {
  Make();
  HostEvent(1, 120);
  // The same Escape is sent twice: in the class state the dialog stays shown, in the login state
  // it closes as rejected.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(dialog_.get(), &escape);
  EXPECT_TRUE(dialog_->isVisible());
  HostEvent(3, 0);
  QCoreApplication::sendEvent(dialog_.get(), &escape);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

TEST_F(Podium, ARefusedLoginShowsItsReasonAndAsksAgain) {
  Make();
  // Reason 5 and the already-logged-in reason each give their own text, in the order the events
  // came, and the login state stays.
  HostEvent(2, 5);
  HostEvent(2, podium::kReasonAlreadyLoggedIn);
  EXPECT_EQ(messages_, (std::vector<std::string>{"登陆错了!", "该账号已经登陆!"}));
  EXPECT_TRUE(InLoginState());
}

TEST_F(Podium, ALongAddressIsRefusedBeforeAnyConnection) {
  Make();
  // Seventeen characters is one past the sixteen the box takes, so OnLogin stops at the check.
  dialog_->AddressBox()->setText(QStringLiteral("127.0.0.1-abcdefg"));
  dialog_->OnLogin();
  EXPECT_EQ(messages_, std::vector<std::string>{podium::kAddressTooLong});
  EXPECT_TRUE(InLoginState());
  // Nothing was started that could answer later.
  ASSERT_TRUE(DeliverPostedEvents());
  EXPECT_EQ(messages_.size(), 1u);
}

TEST_F(Podium, WithNobodyListeningTheLoginFailsAndTheButtonWorksAgain) {
  // A port that nothing listens on.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  options_.port = ntohs(address.sin_port);
  ::close(fd);

  Make();
  // The failure may come straight from OnLogin or later through a host event, so the test waits
  // until some message has arrived.
  dialog_->OnLogin();
  ASSERT_TRUE(WaitUntil([&] { return !messages_.empty(); }));
  // Refused at once ("！") or by the host event ("!"): either way the same words.
  EXPECT_EQ(messages_.front().rfind("连接失败", 0), 0u) << messages_.front();
  EXPECT_TRUE(InLoginState());
}

TEST_F(Podium, OnceLoggedInItOpensTheLessonTakesTheViewerRoleAndRunsTheScript) {
  QTemporaryDir folder;
  const std::string page = folder.filePath("page.jpg").toStdString();
  QImage image(320, 240, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  ASSERT_TRUE(image.save(QString::fromStdString(page), "JPEG"));
  const std::string script = folder.filePath("script.txt").toStdString();
  // Load drops the comment line and the blank line, leaving the three command lines checked below.
  std::ofstream(script) << "# a comment, then a blank line\n\nzoom 3\nsleep 0.01\nbogus-command\n";
  ASSERT_TRUE(script_.Load(script));
  EXPECT_EQ(script_.Lines(), (std::vector<std::string>{"zoom 3", "sleep 0.01", "bogus-command"}));

  options_.open = page;
  options_.viewer = true;
  Make();
  testing::internal::CaptureStdout();
  // The login event opens the lesson and starts the script; stdout is captured around it because
  // each script command prints its outcome.
  HostEvent(1, 120);
  ASSERT_TRUE(WaitUntil([&] { return !script_.Running(); }));
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::string state = Automate("state");
  // Each key=value pair is searched for with spaces around it: one page from the single picture,
  // role 2 with the viewer option, zoom 3 from the script.
  EXPECT_NE(state.find(" pages=1 "), std::string::npos) << state;
  EXPECT_NE(state.find(" role=2 "), std::string::npos) << state;
  EXPECT_NE(state.find(" zoom=3 "), std::string::npos) << state;
  EXPECT_NE(printed.find("podium: zoom 3: ok"), std::string::npos) << printed;
  EXPECT_NE(printed.find("podium: bogus-command: error"), std::string::npos) << printed;
}

}  // namespace
