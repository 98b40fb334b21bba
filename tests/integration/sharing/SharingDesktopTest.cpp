// Application sharing on a private X server. folio-host runs on Qt's xcb platform
// and shares windows that share-test-window draws with four coloured quarters;
// what the sharer's tab shows, the file it writes and where the push window goes
// are checked against those windows. Screenshots stay in SHARING_SCREENS_DIR.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <xcb/xcb.h>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "XDisplay.h"
#include "sharing/X11Desktop.h"

using namespace std::chrono_literals;
using strongbox::test::ChildProcess;

namespace {

constexpr int kScreenWidth = 800, kScreenHeight = 600;
// Top left, top right, bottom left, bottom right.
constexpr uint32_t kQuarters[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0E020};
constexpr uint32_t kOtherQuarters[4] = {0x808080, 0xF0F0F0, 0x202020, 0xC040C0};
// JPEG (quality 75) moves a colour a little, most near the edges of a quarter.
constexpr int kTolerance = 28;

bool Near(QRgb pixel, uint32_t rgb) {
  return std::abs(qRed(pixel) - static_cast<int>(rgb >> 16 & 0xFF)) <= kTolerance &&
         std::abs(qGreen(pixel) - static_cast<int>(rgb >> 8 & 0xFF)) <= kTolerance &&
         std::abs(qBlue(pixel) - static_cast<int>(rgb & 0xFF)) <= kTolerance;
}

std::string Hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", rgb);
  return text;
}

// A window of share-test-window.
class TestWindow {
 public:
  bool Start(QRect rect, const uint32_t (&colours)[4], const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {std::to_string(rect.x()), std::to_string(rect.y()), std::to_string(rect.width()),
                                     std::to_string(rect.height())};
    for (uint32_t colour : colours) args.push_back(Hex(colour));
    args.insert(args.end(), flags.begin(), flags.end());
    if (!child_.Start(TEST_WINDOW_PATH, args)) return false;
    const std::string line = child_.ReadLine(10000);
    if (line.empty()) return false;
    id_ = std::stoul(line);
    return true;
  }
  ~TestWindow() {
    if (id_ != 0) child_.Stop(0, 5000);
  }
  // Ends the program as a test does (its standard input closed), which takes back
  // what it set on the root window.
  void Close() {
    child_.Stop(0, 5000);
    id_ = 0;
  }
  unsigned long Id() const { return id_; }

 private:
  ChildProcess child_;
  unsigned long id_ = 0;
};

// A folio-host --commands process on the X server.
class Host {
 public:
  // Without a port no session; with one, logged in to the server there.
  bool Start(int port = 0) {
    std::vector<std::string> args = {"--commands", "--size", "400x300"};
    if (port != 0) args.insert(args.begin(), {"--connect", "127.0.0.1:" + std::to_string(port)});
    if (!child_.Start(FOLIO_HOST_PATH, args)) return false;
    if (port != 0) {
      const std::string line = child_.ReadLine(10000);
      if (line.rfind("event 1 ", 0) != 0) return false;
    }
    return Run("state").rfind("ok", 0) == 0;
  }
  // The drawing records of the current page, without the head line.
  std::vector<std::string> Objects() {
    const std::string head = Run("objects");
    std::vector<std::string> records;
    if (head.rfind("ok ", 0) != 0) return records;
    for (int i = std::stoi(head.substr(3)); i > 0; --i) records.push_back(child_.ReadLine(5000));
    return records;
  }
  ~Host() {
    Run("quit");
    child_.Stop(0, 10000);
  }
  std::string Run(const std::string& command, int timeoutMs = 20000) {
    child_.WriteLine(command);
    for (;;) {
      const std::string line = child_.ReadLine(timeoutMs);
      if (line.empty() || line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0) return line;
    }
  }
  void Do(const std::string& command) { EXPECT_EQ(Run(command).substr(0, 2), "ok") << command; }
  std::map<std::string, std::string> Fields(const std::string& command) {
    std::map<std::string, std::string> fields;
    const std::string line = Run(command);
    const size_t title = line.find(" title=");
    std::istringstream in(line.substr(0, title));
    for (std::string word; in >> word;)
      if (const size_t eq = word.find('='); eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    if (title != std::string::npos) fields["title"] = line.substr(title + 7);
    return fields;
  }

 private:
  ChildProcess child_;
};

class SharingOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new xtest::XServer;
    if (!display_->Start(kScreenWidth, kScreenHeight)) {
      delete display_;
      display_ = nullptr;
    }
    QDir().mkpath(QStringLiteral(SHARING_SCREENS_DIR));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(display_, nullptr) << "Xvfb did not start";
    ASSERT_TRUE(folder_.isValid());
    // The children: on the private display, on Qt's xcb platform, with their
    // temporary files (ShareApp.jpg among them) in this test's folder.
    setenv("DISPLAY", display_->Display().toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("TMPDIR", folder_.path().toUtf8().constData(), 1);
    ASSERT_TRUE(host_.Start());
  }

  // Waits until the X server has the window at `place`.
  static bool WaitForPlace(unsigned long window, QPoint place) {
    for (int i = 0; i < 100; ++i) {
      if (display_->WindowGeometry(window).topLeft() == place) return true;
      display_->Xdotool({"sleep", "0.05"});
    }
    return false;
  }

  std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }
  // In the private folder the host made in this test's folder.
  QString SharedFile() const {
    const auto files = testing_support::FilesInPrivateTemp(folder_.path().toStdString(), {"ShareApp.jpg"});
    return files.size() == 1 ? QString::fromStdString(files[0]) : QString();
  }

  // The sharer's page (picture and drawings at 100 %).
  QImage ExportPage(const char* name) {
    host_.Do("export-page " + Path(name));
    return QImage(QString::fromStdString(Path(name)));
  }

  // Saves a part of the screen for whoever wants to look at it.
  void Screenshot(const QRect& area, const char* name, int scale = 1) {
    const QImage shot = display_->Grab(area);
    shot.scaled(shot.size() * scale).save(QStringLiteral(SHARING_SCREENS_DIR "/%1.png").arg(QLatin1String(name)));
  }

  // The quarters of `image`, which shows the part `visible` (window coordinates) of
  // a window of `size`, are the window's colours: sampled at the middle of each
  // quarter's visible part.
  static void ExpectQuarters(const QImage& image, QSize size, QRect visible, const uint32_t (&colours)[4]) {
    const int halfW = size.width() / 2, halfH = size.height() / 2;
    const QRect quarters[4] = {QRect(0, 0, halfW, halfH), QRect(halfW, 0, size.width() - halfW, halfH),
                               QRect(0, halfH, halfW, size.height() - halfH),
                               QRect(halfW, halfH, size.width() - halfW, size.height() - halfH)};
    for (int i = 0; i < 4; ++i) {
      const QRect part = quarters[i].intersected(visible);
      if (part.width() < 16 || part.height() < 16) continue;
      const QPoint at = part.center() - visible.topLeft();
      EXPECT_TRUE(Near(image.pixel(at), colours[i]))
          << "quarter " << i << " at " << at.x() << "," << at.y() << ": " << std::hex << image.pixel(at);
    }
  }

  static xtest::XServer* display_;
  QTemporaryDir folder_;
  Host host_;
};

xtest::XServer* SharingOnX::display_ = nullptr;

TEST_F(SharingOnX, ACaptureIsTheWindowsPixelsInTheShareTabAndTakesDrawings) {
  TestWindow window;
  ASSERT_TRUE(window.Start(QRect(450, 300, 300, 200), kQuarters));
  Screenshot(QRect(0, 0, kScreenWidth, kScreenHeight), "desktop");
  host_.Do("share " + std::to_string(window.Id()));
  auto state = host_.Fields("state");
  EXPECT_EQ(state["tabs"], "1");
  EXPECT_EQ(state["view"], "33");
  EXPECT_EQ(state["zoom"], "3");
  EXPECT_EQ(state["pages"], "1");
  EXPECT_EQ(state["title"], "Share Application");

  const QImage page = ExportPage("page.png");
  ASSERT_EQ(page.size(), QSize(300, 200));
  ExpectQuarters(page, QSize(300, 200), QRect(0, 0, 300, 200), kQuarters);
  const QImage file(SharedFile());
  ASSERT_EQ(file.size(), QSize(300, 200));
  ExpectQuarters(file, QSize(300, 200), QRect(0, 0, 300, 200), kQuarters);

  // The sharer annotates the picture like any page.
  host_.Do("tool rect");
  host_.Do("color pen 13");
  host_.Do("drag 40 40 260 160");
  EXPECT_EQ(host_.Fields("state")["objects"], "1");
  const QImage drawn = ExportPage("drawn.png");
  EXPECT_NE(drawn, page);
  EXPECT_TRUE(Near(drawn.pixel(20, 20), kQuarters[0]));
  host_.Do("screenshot " + std::string(SHARING_SCREENS_DIR) + "/sharer-tab.png");
}

TEST_F(SharingOnX, OnlyTheOnScreenPartOfAWindowIsCaptured) {
  struct Case {
    QRect window;
    QRect visible;  // in window coordinates
  };
  const Case cases[] = {
      {QRect(650, 450, 300, 200), QRect(0, 0, 150, 150)},     // past the right and bottom edges
      {QRect(-100, -50, 300, 200), QRect(100, 50, 200, 150)},  // past the left and top edges
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.x()) + "," + std::to_string(c.window.y()));
    TestWindow window;
    ASSERT_TRUE(window.Start(c.window, kQuarters));
    host_.Do("share " + std::to_string(window.Id()));
    EXPECT_EQ(host_.Fields("state")["total"],
              std::to_string(c.visible.width() + 8) + "," + std::to_string(c.visible.height() + 8));
    const QImage page = ExportPage("part.png");
    ASSERT_EQ(page.size(), c.visible.size());
    ExpectQuarters(page, c.window.size(), c.visible, kQuarters);
  }
  // Both captures went to the one sharing tab.
  EXPECT_EQ(host_.Fields("state")["tabs"], "1");
}

TEST_F(SharingOnX, TwoCapturesOverwriteTheSameFile) {
  TestWindow first, second;
  ASSERT_TRUE(first.Start(QRect(420, 80, 300, 200), kQuarters));
  ASSERT_TRUE(second.Start(QRect(460, 320, 240, 160), kOtherQuarters));
  host_.Do("share " + std::to_string(first.Id()));
  ASSERT_EQ(QImage(SharedFile()).size(), QSize(300, 200));
  host_.Do("share " + std::to_string(second.Id()));
  const QImage file(SharedFile());
  ASSERT_EQ(file.size(), QSize(240, 160));
  ExpectQuarters(file, QSize(240, 160), QRect(0, 0, 240, 160), kOtherQuarters);
  EXPECT_EQ(testing_support::FilesInPrivateTemp(folder_.path().toStdString(), {"*.jpg"}),
            std::vector<std::string>{SharedFile().toStdString()});
  EXPECT_EQ(host_.Fields("state")["tabs"], "1");
}

TEST_F(SharingOnX, APushWindowFollowsTheForegroundWindowButNeverItself) {
  host_.Do("command 32812");
  auto push = host_.Fields("push-follow");
  EXPECT_EQ(push["shown"], "1");
  EXPECT_NE(host_.Fields("state")["checked"].find("32812"), std::string::npos);
  const unsigned long pushWindow = display_->WaitForWindow(QStringLiteral("^Push$"));
  ASSERT_NE(pushWindow, 0u);

  // Without a window manager the window with the input focus is the foreground one.
  TestWindow big;
  ASSERT_TRUE(big.Start(QRect(250, 150, 400, 300), kQuarters, {"--focus"}));
  ASSERT_TRUE(display_->Focus(big.Id()));
  // The push window's own timer may have followed before this tick did, so only
  // the place is certain here, not which tick moved it.
  push = host_.Fields("push-follow");
  EXPECT_EQ(push["x"] + "," + push["y"], "560,156");
  EXPECT_TRUE(WaitForPlace(pushWindow, QPoint(560, 156)));
  Screenshot(QRect(230, 130, 440, 340), "push-on-window");

  // Too small in either direction: it stays.
  for (const QRect& small : {QRect(100, 400, 99, 150), QRect(100, 400, 150, 99)}) {
    TestWindow window;
    ASSERT_TRUE(window.Start(small, kOtherQuarters, {"--focus"}));
    ASSERT_TRUE(display_->Focus(window.Id()));
    push = host_.Fields("push-follow");
    EXPECT_EQ(push["moved"], "0");
    EXPECT_EQ(push["x"] + "," + push["y"], "560,156");
  }

  // The push window itself in the foreground: it stays.
  ASSERT_TRUE(display_->Focus(pushWindow));
  push = host_.Fields("push-follow");
  EXPECT_EQ(push["moved"], "0");
  EXPECT_EQ(push["x"] + "," + push["y"], "560,156");

  // A window manager names the active window; that wins over the focus.
  TestWindow managed;
  ASSERT_TRUE(managed.Start(QRect(20, 320, 300, 250), kOtherQuarters, {"--active"}));
  push = host_.Fields("push-follow");
  EXPECT_EQ(push["x"] + "," + push["y"], "230,326");
  managed.Close();

  host_.Do("command 32812");
  EXPECT_EQ(host_.Fields("state")["checked"].find("32812"), std::string::npos);
  EXPECT_TRUE(display_->WaitForNoWindow(QStringLiteral("^Push$")));
}

TEST_F(SharingOnX, PressingThePushButtonSharesTheWindowUnderIt) {
  TestWindow window;
  ASSERT_TRUE(window.Start(QRect(300, 200, 400, 300), kQuarters));
  // Showing the push window brings the document window to the front; the user
  // then goes to the application to be shared.
  host_.Do("command 32812");
  EXPECT_EQ(host_.Fields("push-follow")["x"], std::to_string(400 - 90));
  ASSERT_TRUE(display_->Focus(window.Id()));
  auto push = host_.Fields("push-follow");
  ASSERT_EQ(push["x"] + "," + push["y"], "610,206");
  const unsigned long pushWindow = display_->WaitForWindow(QStringLiteral("^Push$"));
  ASSERT_NE(pushWindow, 0u);
  ASSERT_TRUE(WaitForPlace(pushWindow, QPoint(610, 206)));
  Screenshot(QRect(600, 196, 48, 32), "push-button", 8);

  // A real click on the button.
  ASSERT_TRUE(display_->Click(pushWindow, 8, 8));
  ASSERT_EQ(host_.Run("wait-for tabs=1 view=33 10"), "ok");
  // The share bar went off, and the push window is not in the picture.
  EXPECT_EQ(host_.Fields("state")["checked"].find("32812"), std::string::npos);
  EXPECT_TRUE(display_->WaitForNoWindow(QStringLiteral("^Push$")));
  const QImage page = ExportPage("pushed.png");
  ASSERT_EQ(page.size(), QSize(400, 300));
  ExpectQuarters(page, QSize(400, 300), QRect(0, 0, 400, 300), kQuarters);
  EXPECT_TRUE(Near(page.pixel(400 - 90 + 12, 6 + 9), kQuarters[1]));
}

TEST_F(SharingOnX, AWindowThatDoesNotExistIsRefusedAndChangesNothing) {
  const std::string answer = host_.Run("share 0x7fffffff");
  EXPECT_EQ(answer.rfind("error", 0), 0u) << answer;
  EXPECT_EQ(host_.Fields("state")["tabs"], "0");
  EXPECT_EQ(host_.Run("share nonsense").rfind("error", 0), 0u);
}

// The desktop as the sharing code reads it, on a connection of the test's own.
TEST_F(SharingOnX, TheDesktopFindsWindowsAndDrawsFramesThatEraseThemselves) {
  const std::string name = display_->Display().toStdString();
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(name.c_str(), nullptr),
                                                                            xcb_disconnect);
  ASSERT_FALSE(xcb_connection_has_error(connection.get()));
  sharing::X11Desktop desktop(connection.get());
  ASSERT_TRUE(desktop.IsValid());
  EXPECT_EQ(desktop.Screen(), QRect(0, 0, kScreenWidth, kScreenHeight));

  TestWindow below, above;
  ASSERT_TRUE(below.Start(QRect(420, 100, 300, 200), kQuarters));
  ASSERT_TRUE(above.Start(QRect(520, 200, 250, 200), kOtherQuarters));
  EXPECT_EQ(desktop.TopLevelOf(below.Id()), below.Id());
  EXPECT_EQ(desktop.WindowRect(below.Id()), QRect(420, 100, 300, 200));
  EXPECT_TRUE(desktop.IsViewable(above.Id()));
  EXPECT_EQ(desktop.WindowAt(QPoint(600, 250)), above.Id());
  EXPECT_EQ(desktop.WindowAt(QPoint(450, 120)), below.Id());
  EXPECT_EQ(desktop.WindowAt(QPoint(600, 250), above.Id()), below.Id());
  EXPECT_EQ(desktop.WindowAt(QPoint(790, 590)), 0u);
  EXPECT_FALSE(desktop.WindowRect(0x7fffffff).has_value());

  // An exclusive-or frame shows on the screen and the same frame again erases it.
  const QRect area(420, 100, 300, 300);
  const QImage before = display_->Grab(area);
  desktop.DrawXorFrame(QRect(440, 120, 100, 60), 0x00FFFF00);
  desktop.Sync();
  const QImage framed = display_->Grab(area);
  EXPECT_EQ(framed.pixel(20, 20) & 0xFFFFFF, (before.pixel(20, 20) ^ 0x00FFFF) & 0xFFFFFF);
  EXPECT_EQ(framed.pixel(60, 50), before.pixel(60, 50));
  desktop.DrawXorFrame(QRect(440, 120, 100, 60), 0x00FFFF00);
  desktop.Sync();
  EXPECT_EQ(display_->Grab(area), before);
  // The whole animation leaves the screen as it found it.
  sharing::AnimateShareFrame(desktop, QRect(520, 200, 250, 200));
  EXPECT_EQ(display_->Grab(area), before);
}

// Through a real strongboxd: the class sees what the sharer captured and what is
// drawn on it. The picture reaches the viewer by the document upload and download.
TEST_F(SharingOnX, AViewerGetsTheSharedPictureAndItsDrawings) {
  strongbox::test::ServerProcess server;
  ASSERT_TRUE(server.Start({"--storage", Path("storage")}));
  Host presenter, viewer;
  ASSERT_TRUE(presenter.Start(server.port()));
  ASSERT_TRUE(viewer.Start(server.port()));
  TestWindow window;
  ASSERT_TRUE(window.Start(QRect(420, 260, 300, 200), kQuarters));
  presenter.Do("share " + std::to_string(window.Id()));
  ASSERT_EQ(viewer.Run("wait-for tabs=1 view=33 zoom=3 pages=1 download=idle title=Share Application 30", 40000), "ok");
  viewer.Do("export-page " + Path("viewer.png"));
  const QImage seen(QString::fromStdString(Path("viewer.png")));
  ASSERT_EQ(seen.size(), QSize(300, 200));
  ExpectQuarters(seen, QSize(300, 200), QRect(0, 0, 300, 200), kQuarters);

  presenter.Do("tool ellipse");
  presenter.Do("drag 30 30 250 170");
  ASSERT_EQ(viewer.Run("wait-for objects=1 10"), "ok");
  EXPECT_EQ(viewer.Objects(), presenter.Objects());
}

}  // namespace
