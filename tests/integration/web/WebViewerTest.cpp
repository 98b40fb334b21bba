// The web viewer in headless Chromium, in a classroom on loopback: it shows what
// the presenter shows (document, page, drawings, blank documents, closed ones),
// as the window paints it, and tells its user when the room refuses the token or
// the server goes away, coming back by itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QThread>
#include <cstdio>
#include <fstream>

#include "WebClassroom.h"

namespace web_test {
namespace {

using classroom::MakeContainer;

constexpr int kPageWidth = 620;
constexpr int kPageHeight = 877;
// The browser's page against the window's export-page: at least this share of
// the pixels within this many levels (antialiased edges and text differ).
constexpr double kFidelityShare = 0.97;
constexpr int kFidelityLevels = 24;

std::string Text(const QJsonObject& state) { return QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString(); }

bool ConnectedWith(const QJsonObject& s, int tabs, int page, int pages) {
  return s["connected"].toBool() && s["tabs"].toInt() == tabs && s["page"].toInt() == page &&
         s["pages"].toInt() == pages;
}

class WebViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CHROMIUM();
    ASSERT_TRUE(room_.Start());
    lesson_ = room_.Path("lesson.pgx");
    ASSERT_TRUE(MakeContainer(lesson_, 6, kPageWidth, kPageHeight));
    ASSERT_TRUE(room_.presenter_.Start(room_.server_.port()));
  }
  void TearDown() override {
    room_.presenter_.Quit();
    room_.Stop();
  }

  // The presenter shares the lesson; the browser joins and shows its first page.
  void ShareAndJoin() {
    room_.presenter_.Do("open " + lesson_);
    ASSERT_TRUE(room_.presenter_.WaitFor("tabs=1 pages=6 upload=idle", 30));
    ASSERT_TRUE(room_.OpenViewer());
    ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return ConnectedWith(s, 1, 0, 6); }))
        << room_.Status();
  }

  // Runs the presenter's commands in order.
  void Presenter(std::initializer_list<std::string> commands) {
    for (const std::string& command : commands) room_.presenter_.Do(command);
  }

  // The page as a desktop viewer of the same room exports it.
  QImage WindowPage(classroom::Window& window, const std::string& name) {
    const std::string path = room_.Path(name);
    window.Do("export-page " + path);
    return QImage(QString::fromStdString(path));
  }

  void ExpectSamePicture(const QImage& window, const QImage& browser, const char* what) {
    ASSERT_FALSE(window.isNull());
    ASSERT_EQ(browser.size(), window.size()) << what;
    const double share = MatchingShare(window, browser, kFidelityLevels);
    std::printf("[ fidelity ] %s: %.2f %% of pixels within %d levels\n", what, 100 * share, kFidelityLevels);
    EXPECT_GE(share, kFidelityShare) << what;
    if (const char* folder = std::getenv("FOLIO_WEB_SCREENSHOTS")) {
      window.save(QString::fromStdString(std::string(folder) + "/" + what + "-window.png"));
      browser.save(QString::fromStdString(std::string(folder) + "/" + what + "-browser.png"));
    }
  }

  WebClassroom room_;
  std::string lesson_;
};

TEST_F(WebViewer, ShowsThePresentersPagesAndDrawingsAsTheWindowDoes) {
  ShareAndJoin();
  EXPECT_EQ(room_.browser_.Execute("return document.getElementById('label').textContent;").toString(), "1/6");

  room_.presenter_.Do("page 2");
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["page"].toInt() == 2; }));
  EXPECT_EQ(room_.browser_.Execute("return document.getElementById('label').textContent;").toString(), "3/6");

  // A rectangle, a highlighter stroke over it and a note with text, drawn with
  // the whole page in the presenter's window.
  // A colour chosen while a drawing is selected (the last one drawn) recolours
  // it: "unselect" (the select tool's click on an empty spot) leaves nothing
  // selected before the next colour is chosen.
  const std::string unselect[] = {"tool select", "drag 600 860 600 860"};
  Presenter({"zoom 10", "tool rect", "color pen 5", "color fill 9", "drag 100 120 300 260", unselect[0], unselect[1],
             "color fill 3", "tool highlighter", "color pen 7", "drag 80 200 200 220 350 210 420 240", unselect[0],
             unselect[1], "tool note", "color pen 13", "drag 120 420 520 700",
             // a click into the note opens its text
             "drag 300 600 300 600", "type Hello note 你好，笔记 with words that wrap", unselect[0], unselect[1]});
  ASSERT_TRUE(room_.presenter_.WaitFor("objects=3"));
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["objects"].toInt() == 3; }));

  // A second browser that joins now sees what the presenter drew before it came
  // (the gateway keeps the room's drawings; the server does not).
  browser_test::WebDriver late;
  std::string error;
  ASSERT_TRUE(late.Start(800, 800, 1, &error)) << error;
  ASSERT_TRUE(late.Navigate("http://127.0.0.1:" + std::to_string(room_.gateway_.port()) + "/?room=1"));
  // A browser starting on a busy machine takes its time: up to 30 s.
  bool caughtUp = false;
  QElapsedTimer waited;
  waited.start();
  while (!caughtUp && waited.elapsed() < 30'000) {
    const QJsonObject s = late.Execute("return window.folioState();").toObject();
    caughtUp = s["connected"].toBool() && s["page"].toInt() == 2 && s["objects"].toInt() == 3;
    if (!caughtUp) QThread::msleep(50);
  }
  EXPECT_TRUE(caughtUp) << "a browser that came late misses the drawings";
  late.Quit();

  // The browser paints the page as the window exports it.
  room_.presenter_.Do("page 1");
  room_.presenter_.Do("page 2");
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["page"].toInt() == 2; }));
  room_.Screenshot("desktop-drawings");
  // The presenter's own picture shows no selection now (it clicked away).
  ExpectSamePicture(WindowPage(room_.presenter_, "presenter.png"), room_.RenderedPage(), "drawings");
}

TEST_F(WebViewer, BlankDocumentsComeAsTabsAndClosedOnesGo) {
  ShareAndJoin();
  room_.presenter_.Do("blank");
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) {
    return s["tabs"].toInt() == 2 && s["title"].toString() == "Empty Doc" && s["pages"].toInt() == 1;
  }));
  // An ellipse, a pencil stroke and the presenter's pointer mark.
  Presenter({"tool ellipse", "color pen 8", "drag 100 100 400 300", "tool pen", "drag 450 100 500 200 600 150 700 300",
             "tool select", "drag 780 580 780 580", "tool pointer"});
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["objects"].toInt() == 3; }));
  ExpectSamePicture(WindowPage(room_.presenter_, "blank.png"), room_.RenderedPage(), "blank");

  // The presenter closes the blank document: the lesson is shown again.
  Presenter({"answer yes", "message 1225 0"});
  ASSERT_TRUE(room_.presenter_.WaitFor("tabs=1"));
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) {
    return s["tabs"].toInt() == 1 && s["title"].toString() == "lesson.pgx" && s["pages"].toInt() == 6;
  })) << Text(room_.State());
  // And the lesson too: no tab is left.
  Presenter({"answer yes", "message 1225 0"});
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["tabs"].toInt() == 0 && s["pages"].toInt() == 0; }));
  // The status line follows with the next frame.
  EXPECT_TRUE(room_.WaitForState(
      [&](const QJsonObject&) { return room_.Status().find("Waiting for the presenter") != std::string::npos; }))
      << room_.Status();
}

TEST_F(WebViewer, SaysWhenTheServerGoesAwayAndComesBackWithIt) {
  ShareAndJoin();
  const int port = room_.server_.port();
  room_.presenter_.Quit();
  room_.server_.Stop(SIGTERM);
  ASSERT_TRUE(room_.WaitForState([&](const QJsonObject& s) {
    return !s["connected"].toBool() && room_.Status().find("cannot be reached") != std::string::npos;
  })) << room_.Status();
  room_.Screenshot("server-gone");

  // The same server again on the same port: the browser is back in the room
  // (an empty one: the server forgot its documents).
  strongbox::test::ServerProcess again;
  bool started = false;
  for (int i = 0; i < 20 && !started; ++i) {
    started = again.Start({"--storage", room_.Path("storage2"), "--port", std::to_string(port)});
    if (!started) QThread::msleep(250);
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["connected"].toBool(); }, 30))
      << room_.Status();
  EXPECT_EQ(room_.State()["tabs"].toInt(), 0);
  // And follows a presenter there.
  classroom::Window presenter;
  ASSERT_TRUE(presenter.Start(port));
  presenter.Do("open " + lesson_);
  EXPECT_TRUE(room_.WaitForState([](const QJsonObject& s) { return ConnectedWith(s, 1, 0, 6); }, 30))
      << Text(room_.State());
  presenter.Quit();
  again.Stop(SIGTERM);
}

TEST_F(WebViewer, FitsAPhoneScreen) {
  // A phone: 390 × 760 CSS pixels at three device pixels each.
  room_.browser_.Quit();
  std::string error;
  ASSERT_TRUE(room_.browser_.Start(390, 760, 3, &error, true)) << error;
  ShareAndJoin();
  room_.presenter_.Do("tool rect");
  room_.presenter_.Do("drag 100 120 300 260");
  ASSERT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["objects"].toInt() == 1; }));
  const QJsonObject layout = room_.browser_
                                 .Execute("const c = document.getElementById('page');"
                                          "return {css: c.getBoundingClientRect().width, pixels: c.width,"
                                          " inner: window.innerWidth, scroll: document.documentElement.scrollWidth};")
                                 .toObject();
  // The page takes the width of the screen, in device pixels, and nothing
  // reaches past it.
  EXPECT_LE(layout["css"].toDouble(), layout["inner"].toDouble());
  EXPECT_GE(layout["css"].toDouble(), layout["inner"].toDouble() - 16);
  EXPECT_NEAR(layout["pixels"].toDouble(), 3 * layout["css"].toDouble(), 3);
  EXPECT_LE(layout["scroll"].toDouble(), layout["inner"].toDouble());
  room_.Screenshot("phone");
}

// A room that admits invited participants only.
class TokenWebViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_CHROMIUM();
    ASSERT_TRUE(folder_.isValid());
    secret_ = folder_.filePath("secret").toStdString();
    {
      std::ofstream out(secret_);
      out << "a classroom secret of at least thirty-two bytes\n";
    }
    ::chmod(secret_.c_str(), 0600);
    ASSERT_TRUE(room_.Start({"--secret-file", secret_}));
  }
  void TearDown() override { room_.Stop(); }

  std::string Mint(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--secret-file", secret_, "--room", "1"};
    args.insert(args.end(), more.begin(), more.end());
    const auto result = strongbox::test::ChildProcess::Run(STRONGBOX_TOKEN_PATH, args);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out.substr(0, result.out.find('\n'));
  }

  QTemporaryDir folder_;
  std::string secret_;
  WebClassroom room_;
};

TEST_F(TokenWebViewer, RefusedTokensAreToldAndInvitedViewersAdmitted) {
  struct Case {
    const char* name;
    std::string token;
    const char* message;
  };
  const std::string other = [&] {
    // Signed with another secret.
    const std::string path = folder_.filePath("other").toStdString();
    std::ofstream(path) << "another secret that is thirty-two bytes or more\n";
    ::chmod(path.c_str(), 0600);
    const auto result = strongbox::test::ChildProcess::Run(
        STRONGBOX_TOKEN_PATH, {"--secret-file", path, "--room", "1", "--role", "viewer", "--name", "x"});
    return result.out.substr(0, result.out.find('\n'));
  }();
  const Case cases[] = {
      {"no token", "", "invited participants only"},
      {"another secret's token", other, "token was refused"},
      {"a token for room 2", Mint({"--room", "2", "--role", "viewer", "--name", "pupil"}), "token was refused"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(room_.OpenViewer(c.token)) << c.name;
    EXPECT_TRUE(room_.WaitForState([&](const QJsonObject&) { return room_.Status().find(c.message) != std::string::npos; }))
        << c.name << ": " << room_.Status();
    EXPECT_FALSE(room_.State()["connected"].toBool()) << c.name;
  }
  room_.Screenshot("token-refused");

  ASSERT_TRUE(room_.OpenViewer(Mint({"--role", "viewer", "--name", "pupil"})));
  EXPECT_TRUE(room_.WaitForState([](const QJsonObject& s) { return s["connected"].toBool(); })) << room_.Status();
}

}  // namespace
}  // namespace web_test
