// The page view in a window of its own: the logo, painting of a one-bit page and
// the frame, the tab bar's double click, the mapping that drawing and input share.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

#include "controls/DocumentTabBar.h"
#include "documents/PageContainer.h"
#include "pdf/PdfExport.h"
#include "platform/Message.h"
#include "viewer/PageView.h"

#include "QuietFrame.h"
#include "TestSupport.h"

namespace {

// The frame's side, recorded.
struct RecordingFrame : testing_support::QuietFrame {
  std::string pageText;
  int pageCount = -1;
  double aspect = 0;
  int commands = 0;
  void ShowPageText(const std::string& text) override { pageText = text; }
  void ShowPageInfo(int count, double a, int) override { pageCount = count, aspect = a; }
  void OnViewCommand(unsigned) override { ++commands; }
};

class ViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = new PageView(nullptr, &frame_);
    view_->resize(500, 400);
    view_->show();
    view_->SetReady(true);
  }
  void TearDown() override { delete view_; }
  QImage Screen() {
    QCoreApplication::processEvents();
    view_->Canvas()->UpdateWindow();
    return view_->Canvas()->Surface();
  }

  RecordingFrame frame_;
  PageView* view_ = nullptr;
};

TEST_F(ViewWindow, TheLogoIsOnePageOfItsOwn) {
  view_->ShowLogo();
  EXPECT_TRUE(view_->IsLogoMode());
  EXPECT_EQ(view_->GetViewKind(), 1);
  EXPECT_EQ(frame_.pageText, "0/0");
  EXPECT_EQ(frame_.pageCount, 1);
  EXPECT_DOUBLE_EQ(frame_.aspect, 0.75);
  EXPECT_EQ(view_->PageSize(), QSize(640, 480));
  EXPECT_EQ(view_->ZoomMode(), viewer::kZoomFitWidth);
}

// A white one-bit page.
imaging::Bitmap WhitePage(uint32_t width, uint32_t height) {
  imaging::Bitmap page;
  EXPECT_TRUE(page.Allocate(width, height, 1));
  std::memset(page.bits.data(), 0xFF, page.bits.size());
  return page;
}

// A container of `pages` copies of `page`.
void WriteContainer(const std::string& path, const imaging::Bitmap& page, int pages) {
  documents::PageContainer container;
  ASSERT_EQ(container.Begin(path), documents::ContainerStatus::kOk);
  for (int i = 0; i < pages; ++i) ASSERT_EQ(container.AppendPage(page), documents::ContainerStatus::kOk);
  ASSERT_EQ(container.Finish(), documents::ContainerStatus::kOk);
}

TEST_F(ViewWindow, AOneBitPageIsPaintedBlackAndWhiteInsideAGrayFrame) {
  QTemporaryDir folder;
  const std::string path = folder.filePath("text.pgx").toStdString();
  imaging::Bitmap page = WhitePage(200, 100);
  for (uint32_t y = 0; y < 50; ++y) std::memset(page.Row(y), 0x00, 12);  // black: bottom left
  WriteContainer(path, page, 1);
  ASSERT_TRUE(view_->OpenContainer(path));
  view_->SetZoom(viewer::kZoomOriginal, false);
  EXPECT_EQ(view_->TotalSize(), QSize(208, 108));
  const QImage screen = Screen();
  EXPECT_EQ(screen.pixelColor(1, 1), QColor(0x80, 0x80, 0x80));     // frame
  EXPECT_EQ(screen.pixelColor(150, 20), QColor(Qt::white));         // page, top right
  EXPECT_EQ(screen.pixelColor(10, 90), QColor(Qt::black));          // page, bottom left
  EXPECT_EQ(screen.pixelColor(300, 50), QColor(0x80, 0x80, 0x80));  // beyond the page
}

// A window made larger (full screen, a bigger host) re-fits a page shown in a fit
// mode; a fixed zoom keeps its size.
TEST_F(ViewWindow, FitModesFollowTheWindowsSize) {
  view_->ShowLogo();  // 640 x 480, fit width
  QCoreApplication::processEvents();
  const QSize before = view_->TotalSize();
  ASSERT_LE(before.width(), view_->ClientSize().width());
  view_->resize(900, 700);
  QCoreApplication::processEvents();
  EXPECT_GT(view_->TotalSize().width(), before.width());
  EXPECT_LE(view_->TotalSize().width(), view_->ClientSize().width());

  view_->SetZoom(viewer::kZoomFitHeight, false);
  const QSize fitHeight = view_->TotalSize();
  view_->resize(900, 500);
  QCoreApplication::processEvents();
  EXPECT_LT(view_->TotalSize().height(), fitHeight.height());

  view_->SetZoom(viewer::kZoomOriginal, false);
  const QSize original = view_->TotalSize();
  view_->resize(600, 450);
  QCoreApplication::processEvents();
  EXPECT_EQ(view_->TotalSize(), original);
}

// The save command offers PDF beside the document's own format; a name ending in
// .pdf gets the annotated document as a PDF, and a PDF that cannot be written is
// said so.
TEST_F(ViewWindow, TheSaveCommandOffersPdfAndWritesIt) {
  QTemporaryDir folder;
  const std::string path = folder.filePath("lesson.pgx").toStdString();
  WriteContainer(path, WhitePage(300, 200), 2);
  ASSERT_TRUE(view_->OpenContainer(path));

  const std::string pdf = folder.filePath("Lesson.PDF").toStdString();
  {
    testing_support::DialogScript script({{platform::IDOK, pdf}});
    view_->SaveCommand();
    ASSERT_EQ(script.Requests().size(), 1u);  // the file dialog, and no message
    EXPECT_EQ(script.Requests()[0].kind, platform::DialogRequest::Kind::kSaveFile);
    EXPECT_EQ(script.Requests()[0].filter, "*.pgx (*.pgx);;PDF (*.pdf)");
  }
  QFile written(QString::fromStdString(pdf));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.read(9) == "%PDF-1.4\n");
  EXPECT_TRUE(written.readAll().contains("/Count 2"));
  // The document shown is still the container.
  EXPECT_EQ(view_->Document().OutputPath(), path);

  const std::string nowhere = folder.filePath("missing/lesson.pdf").toStdString();
  testing_support::DialogScript script({{platform::IDOK, nowhere}, {platform::IDOK, {}}});
  view_->SaveCommand();
  ASSERT_EQ(script.Requests().size(), 2u);
  EXPECT_EQ(script.Requests()[1].kind, platform::DialogRequest::Kind::kMessageBox);
  EXPECT_EQ(script.Requests()[1].text.rfind(pdf::kPdfFailedText, 0), 0u) << script.Requests()[1].text;
  EXPECT_NE(script.Requests()[1].text.find(nowhere), std::string::npos);
}

TEST_F(ViewWindow, DoubleClickWithoutToolAsksForFullScreen) {
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(view_->Canvas(), &click);
  EXPECT_EQ(frame_.commands, 1);
  view_->SetTool(drawing::kDrawRectangle);
  QCoreApplication::sendEvent(view_->Canvas(), &click);
  EXPECT_EQ(frame_.commands, 1);
}

TEST(DocumentTabBar, DoubleClickOnATabPostsTheNotifyMessage) {
  std::vector<unsigned> received;
  platform::MessageReceiver window([&](unsigned message, platform::WPARAM, platform::LPARAM) {
    received.push_back(message);
    return 0;
  });
  DocumentTabBar tabs;
  tabs.addTab("lesson.pgx");
  tabs.resize(300, 30);
  tabs.show();
  tabs.SetNotify(&window, 1225);
  const QPoint at = tabs.tabRect(0).center();
  QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(at), QPointF(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&tabs, &click);
  QCoreApplication::processEvents();
  EXPECT_EQ(received, std::vector<unsigned>{1225});
}

}  // namespace

namespace {

TEST_F(ViewWindow, KeysGivenToTheViewReachThePage) {
  view_->setFocus();
  EXPECT_EQ(view_->focusProxy(), view_->Canvas());
  EXPECT_TRUE(view_->Canvas()->hasFocus() || QApplication::focusWidget() == nullptr);
}

}  // namespace
