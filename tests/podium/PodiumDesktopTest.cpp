// podium on a real X server: the person's way in. A private Xvfb, real key presses
// and mouse clicks through xdotool, a real strongboxd. The screenshots stay in
// PODIUM_SCREENS_DIR for whoever wants to look at them.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "LoginLayout.h"
#include "PodiumLogic.h"
#include "ServerProcess.h"
#include "XDisplay.h"

using namespace std::chrono_literals;
using strongbox::test::ServerProcess;
namespace layout = podium::layout;

namespace {

const QString kLoginTitle = QString::fromUtf8("登录服务器");
// A message box: the dialog's own name as caption.
const QString kMessageBox = QStringLiteral("^Podium$");

class PodiumOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new xtest::XServer;
    if (!display_->Start()) {
      delete display_;
      display_ = nullptr;
    }
    QDir().mkpath(QStringLiteral(PODIUM_SCREENS_DIR));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr) << "Xvfb did not start";
    ASSERT_TRUE(display_->Xdotool({"version"})) << "xdotool is missing (scripts/install-deps.sh installs it)";
  }

  void TearDown() override {
    if (podium_.state() != QProcess::NotRunning) {
      podium_.kill();
      podium_.waitForFinished(5000);
    }
    // No window of this test is left for the next.
    display_->WaitForNoWindow(QStringLiteral("."), 5s);
  }

  // Starts podium on the private display; its login dialog.
  unsigned long StartPodium(const QStringList& args) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_->Display());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    podium_.setProcessEnvironment(environment);
    podium_.start(QStringLiteral(PODIUM_PATH), args);
    if (!podium_.waitForStarted(10000)) return 0;
    const unsigned long window = display_->WaitForWindow(QStringLiteral("^") + kLoginTitle + QStringLiteral("$"));
    // The window is mapped; its first paint and the focus follow.
    if (window != 0) display_->Focus(window);
    return window;
  }

  // What podium wrote on standard error so far.
  const QString& Diagnostics() {
    podium_.waitForReadyRead(0);
    diagnostics_ += QString::fromUtf8(podium_.readAllStandardError());
    return diagnostics_;
  }

  // Waits until standard error holds `text` `times` times.
  bool WaitForDiagnostic(const QString& text, int times = 1, std::chrono::milliseconds timeout = 15s) {
    QElapsedTimer clock;
    clock.start();
    while (Diagnostics().count(text) < times) {
      if (clock.elapsed() > timeout.count() || podium_.state() == QProcess::NotRunning) return false;
      podium_.waitForReadyRead(100);
    }
    return true;
  }

  // Clicks the middle of a control of the login dialog.
  void ClickOn(unsigned long window, const layout::Box& box) {
    ASSERT_TRUE(display_->Click(window, box.CentreX(), box.CentreY()));
  }

  // Replaces the text of the server address box by typing.
  void TypeAddress(unsigned long window, const QString& address) {
    ClickOn(window, layout::kAddressBox);
    ASSERT_TRUE(display_->Key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display_->Key(QStringLiteral("BackSpace")));
    ASSERT_TRUE(display_->Type(address));
  }

  // Saves a screenshot of the window for inspection; its image.
  QImage Screenshot(unsigned long window, const char* name) {
    const QImage image = display_->Grab(display_->WindowGeometry(window));
    image.save(QStringLiteral(PODIUM_SCREENS_DIR "/%1.png").arg(QLatin1String(name)));
    return image;
  }

  // Closes the message box that is shown with Return, as its OK button.
  void AnswerMessageBox() {
    const unsigned long box = display_->WaitForWindow(kMessageBox);
    ASSERT_NE(box, 0u) << "no message box";
    display_->Focus(box);
    ASSERT_TRUE(display_->Key(QStringLiteral("Return")));
    ASSERT_TRUE(display_->WaitForNoWindow(kMessageBox));
  }

  int ExitCode() {
    if (podium_.state() != QProcess::NotRunning && !podium_.waitForFinished(10000)) return -1;
    return podium_.exitStatus() == QProcess::NormalExit ? podium_.exitCode() : -1;
  }

  static xtest::XServer* display_;
  QProcess podium_;
  QString diagnostics_;
};

xtest::XServer* PodiumOnX::display_ = nullptr;

TEST_F(PodiumOnX, TypingTheAddressAndLoggingInMakesTheClassWindow) {
  QTemporaryDir storage;
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--storage", storage.path().toStdString()}));
  // The box starts with an address where nobody answers: only the typed one works.
  const unsigned long window =
      StartPodium({"--server", "192.0.2.1", "--port", QString::number(server.port())});
  ASSERT_NE(window, 0u);
  EXPECT_EQ(display_->WindowGeometry(window).size(), QSize(layout::kLoginWidth, layout::kLoginHeight));

  TypeAddress(window, QStringLiteral("127.0.0.1"));
  const QImage login = Screenshot(window, "login");
  ClickOn(window, layout::kLoginButton);

  ASSERT_TRUE(display_->WaitForName(window, QString::fromUtf8("登录成功，用户ID：120")))
      << display_->WindowName(window).toStdString() << "\n" << Diagnostics().toStdString();
  EXPECT_TRUE(Diagnostics().contains(QStringLiteral("connecting to 127.0.0.1:")));
  EXPECT_TRUE(server.WaitForCount(1));
  EXPECT_EQ(display_->WindowGeometry(window).size(), QSize(layout::kClassWidth, layout::kClassHeight));
  // The document window fills the client area under the menu bar: below the
  // menu's line, hardly a pixel keeps the dialog's own background once it has
  // painted.
  const QRgb background = login.pixel(6, layout::kLoginHeight - 6);
  const auto dialogPixels = [background](const QImage& shot) {
    int count = 0;
    for (int y = 40; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) count += shot.pixel(x, y) == background;
    return count;
  };
  const int below = layout::kClassWidth * (layout::kClassHeight - 40);
  QImage shot;
  QElapsedTimer clock;
  clock.start();
  do {
    shot = Screenshot(window, "class");
  } while (shot.size() == QSize(layout::kClassWidth, layout::kClassHeight) && dialogPixels(shot) >= below / 100 &&
           clock.elapsed() < 10000);
  ASSERT_EQ(shot.size(), QSize(layout::kClassWidth, layout::kClassHeight));
  EXPECT_LT(dialogPixels(shot), below / 100);

  ASSERT_TRUE(display_->Close(window));
  EXPECT_EQ(ExitCode(), 0) << Diagnostics().toStdString();
  EXPECT_TRUE(server.WaitForCount(0));
  server.Stop(SIGTERM);
}

TEST_F(PodiumOnX, WithoutAServerTheLoginEndsInConnectionFailedAndTheButtonWorksAgain) {
  const int port = strongbox::test::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const unsigned long window = StartPodium({"--port", QString::number(port)});
  ASSERT_NE(window, 0u);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    ClickOn(window, layout::kLoginButton);
    ASSERT_TRUE(WaitForDiagnostic(QString::fromUtf8("podium: 连接失败"), attempt)) << Diagnostics().toStdString();
    if (attempt == 1) Screenshot(display_->WaitForWindow(kMessageBox), "connection-failed");
    AnswerMessageBox();
    EXPECT_EQ(display_->WindowName(window), kLoginTitle);
  }
  EXPECT_EQ(Diagnostics().count(QStringLiteral("connecting to 127.0.0.1:")), 2);
}

TEST_F(PodiumOnX, ASeventeenCharacterAddressIsRefusedBeforeAnyConnection) {
  QTemporaryDir storage;
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--storage", storage.path().toStdString()}));
  const unsigned long window = StartPodium({"--port", QString::number(server.port())});
  ASSERT_NE(window, 0u);

  const QString address = QStringLiteral("127.0.0.1-abcdefg");
  ASSERT_EQ(address.size(), podium::kMaxAddressLength + 1);
  TypeAddress(window, address);
  ClickOn(window, layout::kLoginButton);
  ASSERT_TRUE(WaitForDiagnostic(QString::fromUtf8(podium::kAddressTooLong))) << Diagnostics().toStdString();
  AnswerMessageBox();
  EXPECT_FALSE(Diagnostics().contains(QStringLiteral("connecting to")));
  EXPECT_EQ(server.Command("count"), "count 0");
  EXPECT_EQ(display_->WindowName(window), kLoginTitle);

  // One character less is taken (the refusal selected the text).
  ASSERT_TRUE(display_->Key(QStringLiteral("End")));
  ASSERT_TRUE(display_->Key(QStringLiteral("BackSpace")));
  ClickOn(window, layout::kLoginButton);
  EXPECT_TRUE(WaitForDiagnostic(QStringLiteral("connecting to 127.0.0.1-abcdef:")));
  server.Stop(SIGTERM);
}

TEST_F(PodiumOnX, TheHelpMenuOpensTheAboutBox) {
  const unsigned long window = StartPodium({});
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(display_->Key(QStringLiteral("alt+h")));
  ASSERT_TRUE(display_->Key(QStringLiteral("a")));
  const unsigned long about = display_->WaitForWindow(QString::fromUtf8("^关于 Podium$"));
  ASSERT_NE(about, 0u);
  Screenshot(about, "about");
  display_->Focus(about);
  ASSERT_TRUE(display_->Key(QStringLiteral("Return")));
  EXPECT_TRUE(display_->WaitForNoWindow(QString::fromUtf8("^关于 Podium$")));
  EXPECT_EQ(display_->WindowName(window), kLoginTitle);
}

}  // namespace
