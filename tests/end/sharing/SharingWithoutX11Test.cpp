// The document window on a platform without X11 (the offscreen platform of the
// tests): the share commands say why they cannot work and change nothing, and
// everything else goes on. The view's part of a capture, which needs no screen,
// is checked here too.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "../embedding/HostRecorder.h"
#include "TestSupport.h"
#include "embedding/CommandState.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "folio.h"
#include "platform/System.h"
#include "sharing/ShareButtonWindow.h"
#include "viewer/PageView.h"

using testing_support::DialogScript;
using testing_support::TraceCapture;

namespace {

int32_t Ignore(int32_t, int32_t, const uint8_t*, int32_t) { return 0; }

class SharingWithoutX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    previous_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", folder_.path().toUtf8());
    host_.resize(800, 600);
    frame_ = new DocumentFrame(&host_);
    frame_->SetHostWindow(&host_);
    frame_->setGeometry(0, 0, 800, 600);
    folio::SetCurrentFrame(frame_);
    folio::SetSendCallback(&Ignore);
    frame_->SendMessage(FOLIO_MSG_READY, FOLIO_READY_MAGIC, 0);
    host_.show();
  }
  void TearDown() override {
    folio::SetCurrentFrame(nullptr);
    folio::SetSendCallback(nullptr);
    delete frame_;
    qputenv("TMPDIR", previous_);
  }

  bool ShareBarChecked() const { return commands::IsChecked(commands::kShareBar, frame_->CommandState()); }

  QTemporaryDir folder_;
  QByteArray previous_;
  HostRecorder host_;
  DocumentFrame* frame_ = nullptr;
};

TEST_F(SharingWithoutX11, TheShareCommandsSayWhyAndChangeNothing) {
  DialogScript answers;
  const uint32_t window = 0x400001;
  frame_->OpenDocument(FOLIO_OPEN_SHARE_WINDOW, &window);
  frame_->OnCommand(commands::kShareBar);
  frame_->OnCommand(commands::kShareWindow);
  ASSERT_EQ(answers.Requests().size(), 3u);
  for (const platform::DialogRequest& request : answers.Requests()) {
    EXPECT_NE(request.text.find("needs an X11 display"), std::string::npos) << request.text;
    EXPECT_NE(request.text.find("\"offscreen\""), std::string::npos) << request.text;
    EXPECT_EQ(request.caption, "Share Application");
  }
  EXPECT_EQ(frame_->TabCount(), 0);
  EXPECT_FALSE(ShareBarChecked());
  EXPECT_FALSE(frame_->IsShareBarShown());
  EXPECT_FALSE(frame_->PushWindow()->isVisible());
  // A null argument is no window at all: nothing to say.
  frame_->OpenDocument(FOLIO_OPEN_SHARE_WINDOW, nullptr);
  EXPECT_EQ(answers.Requests().size(), 3u);

  // Everything else goes on.
  frame_->OpenDocument(FOLIO_OPEN_DRAWING, nullptr);
  EXPECT_EQ(frame_->TabCount(), 1);
  EXPECT_EQ(frame_->ActiveView()->ViewNumber(), 30);
}

TEST_F(SharingWithoutX11, ACapturedPictureBecomesTheViewsPageAndIsHandedOn) {
  DialogScript answers;
  TraceCapture trace;
  PageView* view = frame_->MainView();
  // A drawing on the page before: the capture starts with an empty drawing.
  ASSERT_TRUE(view->Drawing(0) != nullptr);
  imaging::Bitmap pixels;
  ASSERT_TRUE(pixels.Allocate(320, 240, 24));
  std::fill(pixels.bits.data(), pixels.bits.data() + pixels.bits.size(), uint8_t{0x80});
  drawing::PageDrawing* drawing = view->ShowCapturedWindow(std::move(pixels));
  ASSERT_NE(drawing, nullptr);
  EXPECT_EQ(drawing, view->Drawing(0));
  EXPECT_TRUE(drawing->Objects().empty());
  EXPECT_EQ(view->PageSize(), QSize(320, 240));
  EXPECT_TRUE(trace.Contains("captured window %dx%d\n", "captured window 320x240\n"));
  const std::string file = platform::PrivateTempPath() + "ShareApp.jpg";
  // Without a server the picture is handed to the host (view number, path).
  QCoreApplication::processEvents();
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].first, 1u);
  EXPECT_EQ(reinterpret_cast<const char*>(host_.events[0].second), file);
  EXPECT_EQ(view->RenderPage().pixel(100, 100) & 0xFFFFFF, 0x808080u);
  EXPECT_TRUE(answers.Requests().empty());
}

}  // namespace
