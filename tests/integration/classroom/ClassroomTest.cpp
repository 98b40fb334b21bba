// Two document windows in one room stay in step: what the presenter does (page
// turns, zoom, scrolling, keys, drawings, blank documents, closing) appears on the
// viewer, and in the viewer role the window changes and sends nothing.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ClassroomSupport.h"
#include "ServerProcess.h"

using classroom::MakeContainer;
using classroom::Window;
using strongbox::test::ServerProcess;

namespace {

class Classroom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    lesson_ = folder_.filePath("lesson.pgx").toStdString();
    ASSERT_TRUE(MakeContainer(lesson_, 6, 620, 877));
    ASSERT_TRUE(server_.Start({"--storage", folder_.filePath("storage").toStdString()}));
    ASSERT_TRUE(presenter_.Start(server_.port()));
    ASSERT_TRUE(viewer_.Start(server_.port()));
    presenter_.Do("open-main " + lesson_);
    viewer_.Do("open-main " + lesson_);
    ASSERT_TRUE(presenter_.WaitFor("pages=6"));
    ASSERT_TRUE(viewer_.WaitFor("pages=6"));
  }
  void TearDown() override {
    presenter_.Quit();
    viewer_.Quit();
    server_.Stop(SIGTERM);
  }

  std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }

  QTemporaryDir folder_;
  std::string lesson_;
  ServerProcess server_;
  Window presenter_, viewer_;
};

TEST_F(Classroom, TheViewerFollowsEverythingThePresenterDoes) {
  presenter_.Do("page 2");
  EXPECT_TRUE(viewer_.WaitFor("page=2"));
  presenter_.Do("zoom 3");
  EXPECT_TRUE(viewer_.WaitFor("zoom=3 total=628,885"));
  presenter_.Do("scroll 0.2 0.15");
  const std::string scroll = presenter_.State()["scroll"];
  EXPECT_NE(scroll, "0,0");
  EXPECT_TRUE(viewer_.WaitFor("scroll=" + scroll)) << viewer_.State()["scroll"];
  presenter_.Do("key PageDown");
  EXPECT_TRUE(viewer_.WaitFor("page=3"));

  // A red rectangle and a highlighter stroke.
  presenter_.Do("tool rect");
  presenter_.Do("color pen 5");
  presenter_.Do("drag 100 120 300 260");
  presenter_.Do("tool highlighter");
  presenter_.Do("drag 80 400 200 420 350 410");
  EXPECT_TRUE(viewer_.WaitFor("objects=2"));
  EXPECT_EQ(viewer_.Objects(), presenter_.Objects());

  // A blank document appears as a tab on the other side, and its drawings follow.
  presenter_.Do("blank");
  EXPECT_TRUE(viewer_.WaitFor("tabs=1 tab=0 view=30 title=Empty Doc"));
  EXPECT_EQ(viewer_.State()["owner"], std::to_string(presenter_.UserId()));
  presenter_.Do("tool ellipse");
  presenter_.Do("drag 100 100 400 300");
  EXPECT_TRUE(viewer_.WaitFor("objects=1"));
  EXPECT_EQ(viewer_.Objects(), presenter_.Objects());

  // The presenter closes it: the viewer's tab goes without a question.
  viewer_.Do("answer no");
  presenter_.Do("message 1225 0");
  EXPECT_TRUE(presenter_.WaitFor("tabs=0"));
  EXPECT_TRUE(viewer_.WaitFor("tabs=0 view=1 page=3"));

  // Both show the same pixels.
  presenter_.Do("export-page " + Path("presenter.png"));
  viewer_.Do("export-page " + Path("viewer.png"));
  const QImage mine(QString::fromStdString(Path("presenter.png")));
  const QImage theirs(QString::fromStdString(Path("viewer.png")));
  ASSERT_FALSE(mine.isNull());
  EXPECT_EQ(mine.size(), QSize(620, 877));
  EXPECT_TRUE(mine == theirs);
}

TEST_F(Classroom, InTheViewerRoleInputChangesAndSendsNothing) {
  viewer_.Do("message 1226 2");
  EXPECT_TRUE(viewer_.WaitFor("role=2"));
  viewer_.Do("zoom 2");  // the presenter tells everyone; a local change of the viewer
  const auto before = viewer_.State();
  viewer_.Do("key PageDown");
  viewer_.Do("key End");
  viewer_.Do("key Down");
  viewer_.Do("drag 100 100 300 300");
  const auto after = viewer_.State();
  EXPECT_EQ(after.at("page"), before.at("page"));
  EXPECT_EQ(after.at("scroll"), before.at("scroll"));
  EXPECT_EQ(after.at("objects"), "0");

  // A marker: back to presenter, one page turn. Anything the viewer had sent
  // before it would have reached the presenter first.
  viewer_.Do("message 1226 1");
  viewer_.Do("page 5");
  EXPECT_TRUE(presenter_.WaitFor("page=5"));
  const auto presenter = presenter_.State();
  EXPECT_EQ(presenter.at("objects"), "0");
  EXPECT_EQ(presenter.at("scroll"), "0,0");
  EXPECT_EQ(presenter.at("zoom"), "2");
}

// A room with join tokens: the windows learn their role from the server, and the
// server keeps a viewer's page turns from the others.
class TokenClassroom : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    lesson_ = folder_.filePath("lesson.pgx").toStdString();
    ASSERT_TRUE(MakeContainer(lesson_, 6, 620, 877));
    const std::string secret = folder_.filePath("secret").toStdString();
    {
      std::ofstream out(secret);
      out << "a classroom secret of at least thirty-two bytes\n";
    }
    ::chmod(secret.c_str(), 0600);
    ASSERT_TRUE(server_.Start({"--storage", folder_.filePath("storage").toStdString(), "--secret-file", secret}));
    auto mint = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--secret-file", secret, "--room", "1"});
      const auto result = strongbox::test::ChildProcess::Run(STRONGBOX_TOKEN_PATH, args);
      EXPECT_EQ(result.status, 0) << result.err;
      return result.out.substr(0, result.out.find('\n'));
    };
    ASSERT_TRUE(presenter_.Start(server_.port(), mint({"--role", "presenter", "--name", "teacher"})));
    ASSERT_TRUE(viewer_.Start(server_.port(), mint({"--role", "viewer", "--name", "pupil"})));
    ASSERT_TRUE(drawer_.Start(server_.port(), mint({"--role", "viewer", "--draw", "--name", "helper"})));
  }
  void TearDown() override {
    presenter_.Quit();
    viewer_.Quit();
    drawer_.Quit();
    server_.Stop(SIGTERM);
  }

  QTemporaryDir folder_;
  std::string lesson_;
  ServerProcess server_;
  Window presenter_, viewer_, drawer_;
};

TEST_F(TokenClassroom, ViewersFollowThePresenterAndTheServerKeepsTheirPagesToThemselves) {
  // No message 1226 came from any host: the welcome set the roles.
  EXPECT_EQ(presenter_.State()["role"], "1");
  EXPECT_TRUE(viewer_.WaitFor("role=2"));
  EXPECT_TRUE(drawer_.WaitFor("role=2"));

  // The presenter's document reaches the viewers through an upload, whose
  // transfer connection needs the presenter's link key.
  presenter_.Do("open " + lesson_);
  ASSERT_TRUE(presenter_.WaitFor("tabs=1 pages=6 upload=idle", 30));
  ASSERT_TRUE(viewer_.WaitFor("tabs=1 pages=6", 30));
  ASSERT_TRUE(drawer_.WaitFor("tabs=1 pages=6", 30));

  // A viewer's page turn goes out and is kept from the others.
  viewer_.Do("page 3");
  viewer_.Do("sleep 0.5");
  EXPECT_EQ(presenter_.State()["page"], "0");
  EXPECT_EQ(drawer_.State()["page"], "0");

  // The presenter's page turns move every viewer.
  presenter_.Do("page 2");
  EXPECT_TRUE(viewer_.WaitFor("page=2"));
  EXPECT_TRUE(drawer_.WaitFor("page=2"));

  // The viewer who may draw draws, and everybody sees it; the other viewer's
  // mouse draws nothing.
  drawer_.Do("tool pen");
  drawer_.Do("drag 100 100 200 150 300 220");
  EXPECT_TRUE(presenter_.WaitFor("objects=1"));
  EXPECT_TRUE(viewer_.WaitFor("objects=1"));
  EXPECT_EQ(presenter_.Objects(), drawer_.Objects());
  viewer_.Do("tool pen");
  viewer_.Do("drag 100 300 300 400");
  EXPECT_EQ(viewer_.State()["objects"], "1");
  drawer_.Do("sleep 0.3");
  EXPECT_EQ(presenter_.State()["objects"], "1");
}

}  // namespace
