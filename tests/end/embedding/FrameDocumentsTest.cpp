// The frame's documents: received actions routed to tabs and views, tabs made and
// closed, and the page view's handling of zoom, scroll, page and drawing actions.
#include <QKeyEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "HostRecorder.h"
#include "TestSupport.h"
#include "controls/DocumentTabBar.h"
#include "documents/PageContainer.h"
#include "drawing/DrawMessages.h"
#include "embedding/FolioModule.h"
#include "embedding/DocumentFrame.h"
#include "coding/LittleEndian.h"
#include "protocol/Action.h"
#include "viewer/PageView.h"

using testing_support::DialogScript;
using testing_support::TraceCapture;
using namespace drawing;

namespace {

struct Sent {
  int target, kind;
  std::vector<uint8_t> bytes;
  uint16_t Code() const { return coding::DecodeU16(bytes.data()); }
};
std::vector<Sent> sent;

int32_t Record(int32_t target, int32_t kind, const uint8_t* data, int32_t length) {
  sent.push_back({target, kind, std::vector<uint8_t>(data, data + length)});
  return 0;
}

std::vector<uint8_t> Action(uint16_t code, uint16_t view, uint16_t owner, std::vector<uint8_t> payload = {}) {
  std::vector<uint8_t> record(8 + payload.size());
  protocol::EncodeActionHeader(record.data(), {code, view, owner, static_cast<uint16_t>(payload.size())});
  std::copy(payload.begin(), payload.end(), record.begin() + 8);
  return record;
}

std::vector<uint8_t> U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> b(4);
  coding::EncodeU32(b.data(), static_cast<uint32_t>(v));
  return b;
}
std::vector<uint8_t> Fractions(float x, float y) {
  std::vector<uint8_t> b(8);
  uint32_t bits;
  std::memcpy(&bits, &x, 4);
  coding::EncodeU32(b.data(), bits);
  std::memcpy(&bits, &y, 4);
  coding::EncodeU32(b.data() + 4, bits);
  return b;
}

bool MakeContainer(const std::string& path, int pages, uint32_t width, uint32_t height) {
  documents::PageContainer container;
  if (container.Begin(path) != documents::ContainerStatus::kOk) return false;
  imaging::Bitmap page;
  if (!page.Allocate(width, height, 24)) return false;
  std::memset(page.bits.data(), 0xC0, page.bits.size());
  for (int p = 0; p < pages; ++p)
    if (container.AppendPage(page) != documents::ContainerStatus::kOk) return false;
  return container.Finish() == documents::ContainerStatus::kOk;
}

class FrameDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    host_.resize(1024, 768);
    frame_ = new DocumentFrame(&host_);
    frame_->setGeometry(0, 0, 1024, 768);
    folio::SetCurrentFrame(frame_);
    folio::SetSendCallback(&Record);
    frame_->SendMessage(8955, 222, 0);
    host_.show();
    sent.clear();
  }
  void TearDown() override {
    folio::SetCurrentFrame(nullptr);
    folio::SetSendCallback(nullptr);
    delete frame_;
  }

  std::string Lesson(int pages, uint32_t width = 1000, uint32_t height = 800) {
    const std::string path = folder_.filePath(QString("lesson%1.pgx").arg(pages)).toStdString();
    EXPECT_TRUE(MakeContainer(path, pages, width, height));
    return path;
  }
  PageView* Main() { return frame_->MainView(); }
  void Apply(const std::vector<uint8_t>& record) {
    frame_->ApplyAction(record.data(), static_cast<int>(record.size()));
  }

  QTemporaryDir folder_;
  HostRecorder host_;
  DocumentFrame* frame_ = nullptr;
  DialogScript answers_{std::vector<platform::DialogAnswer>{{platform::IDYES, {}}}};
};

TEST_F(FrameDocuments, ZoomTotalsAndTheModesThatChangeNothing) {
  ASSERT_TRUE(Main()->OpenContainer(Lesson(1)));
  struct Case {
    int mode;
    QSize total;
  };
  const Case cases[] = {{3, {1008, 808}}, {8, {408, 328}}, {20, {408, 328}}, {21, {218, 176}},
                        {800, {218, 176}}, {799, {7998, 6400}}};
  for (const Case& c : cases) {
    Main()->SetZoom(c.mode, false);
    EXPECT_EQ(Main()->TotalSize(), c.total) << "mode " << c.mode;
  }
}

TEST_F(FrameDocuments, PageLabelsAndTurns) {
  EXPECT_EQ(viewer::PageLabel(Main()->CurrentPage(), Main()->PageCount()), "0/0");
  ASSERT_TRUE(Main()->OpenContainer(Lesson(12)));
  EXPECT_EQ(frame_->PageText(), "1/12");
  sent.clear();

  // Received turns: beyond the pages, or to the current page, change nothing.
  for (uint16_t page : {12, 40, 0}) Apply(Action(7, 1, 9, U16(page)));
  EXPECT_EQ(Main()->CurrentPage(), 0);
  // With no tool, the controller is handed the select tool on the new page.
  Main()->SetTool(-1);
  Apply(Action(7, 1, 9, U16(11)));
  EXPECT_EQ(Main()->CurrentPage(), 11);
  EXPECT_EQ(frame_->PageText(), "12/12");
  EXPECT_EQ(Main()->Controller().Tool(), kDrawSelect);
  EXPECT_TRUE(sent.empty());  // received actions are not sent back

  Main()->GoToPage(3, true);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, Action(7, 1, static_cast<uint16_t>(Main()->UserId()), U16(3)));
}

TEST_F(FrameDocuments, ReceivedZoomScrollAndMalformedRecords) {
  ASSERT_TRUE(Main()->OpenContainer(Lesson(2)));
  sent.clear();
  Apply(Action(4, 1, 9, I32(2)));
  EXPECT_EQ(Main()->ZoomMode(), 2);
  EXPECT_EQ(frame_->ZoomIndex(), 2);
  const QSize total = Main()->TotalSize();
  const QSize client = Main()->ClientSize();

  Apply(Action(5, 1, 9, Fractions(1.5f, -0.2f)));
  EXPECT_EQ(Main()->ScrollPosition(), QPoint(total.width() - client.width(), 0));
  Apply(Action(5, 1, 9, Fractions(0.25f, 0.5f)));
  EXPECT_EQ(Main()->ScrollPosition(), QPoint(total.width() / 4, total.height() / 2));

  // Full screen: -1 enters, -1 again changes nothing, -2 leaves.
  Apply(Action(4, 1, 9, I32(-1)));
  EXPECT_TRUE(frame_->IsFullScreen());
  Apply(Action(4, 1, 9, I32(-1)));
  EXPECT_TRUE(frame_->IsFullScreen());
  Apply(Action(4, 1, 9, I32(-2)));
  EXPECT_FALSE(frame_->IsFullScreen());

  TraceCapture trace;
  std::vector<uint8_t> lying = Action(7, 1, 9, U16(1));
  lying.resize(lying.size() + 2);  // the length field says 2 while 4 arrived
  Apply(lying);
  EXPECT_EQ(Main()->CurrentPage(), 0);
  EXPECT_TRUE(trace.Contains("接收包长度有误:%d!=%d\n", "接收包长度有误:2!=4\n"));

  DrawRecord line;
  line.kind = kDrawLine;
  line.x2 = line.y2 = 50;
  Apply(BuildRecordMessage(kAddObject, 1, 9, 2, line));  // page 2 of a 2-page document
  EXPECT_TRUE(trace.Contains("pages error:%d\n", "pages error:2\n"));
  Apply(BuildRecordMessage(kAddObject, 1, 9, 1, line));  // a page that is not shown
  EXPECT_EQ(Main()->Drawing(1)->Objects().size(), 1u);
  EXPECT_TRUE(sent.empty());  // nothing received is sent back
}

TEST_F(FrameDocuments, ReceivedActionsFindTheirTabs) {
  // A page turn for a document without a tab is dropped; for view 1 it is the main view's.
  ASSERT_TRUE(Main()->OpenContainer(Lesson(6)));
  Apply(Action(7, 5, 9, U16(2)));
  EXPECT_EQ(Main()->CurrentPage(), 0);
  Apply(Action(7, 1, 9, U16(2)));
  EXPECT_EQ(Main()->CurrentPage(), 2);

  // New documents from two participants; the same one again selects and empties it.
  Apply(Action(10, 30, 9));
  Apply(Action(10, 30, 7));
  ASSERT_EQ(frame_->TabCount(), 2);
  EXPECT_EQ(frame_->TabBar()->tabText(0).toStdString(), "Empty Doc");
  DrawRecord box;
  box.kind = kDrawRectangle;
  box.x2 = box.y2 = 40;
  Apply(BuildRecordMessage(kAddObject, 30, 9, 0, box));
  EXPECT_EQ(frame_->CurrentTab(), 0);
  EXPECT_EQ(frame_->TabView(0)->CurrentDrawing()->Objects().size(), 1u);
  Apply(Action(10, 30, 9));
  EXPECT_EQ(frame_->TabCount(), 2);
  EXPECT_TRUE(frame_->TabView(0)->CurrentDrawing()->Objects().empty());

  // Document data for a tab that is not current leaves the current tab alone.
  frame_->SelectTab(1);
  Apply(Action(3, 30, 9, {1, 2, 3}));
  EXPECT_EQ(frame_->CurrentTab(), 1);

  // A close for the main view changes nothing; for a tab it closes without asking
  // and without telling anyone.
  sent.clear();
  Apply(Action(8, 1, 9));
  EXPECT_EQ(frame_->TabCount(), 2);
  frame_->TabView(0)->Document().SetUnsaved(true);
  const size_t asked = answers_.Requests().size();
  Apply(Action(8, 30, 9));
  EXPECT_EQ(frame_->TabCount(), 1);
  EXPECT_EQ(answers_.Requests().size(), asked);
  EXPECT_TRUE(sent.empty());

  // Connect's empty action closes every tab; the tab bar goes.
  frame_->ApplyAction(nullptr, 0);
  EXPECT_EQ(frame_->TabCount(), 0);
  EXPECT_TRUE(frame_->TabBar()->isHidden());
  EXPECT_EQ(frame_->ActiveView(), Main());
}

TEST_F(FrameDocuments, OpenedFilesTakeConsecutiveViewNumbersAndCloseOnRequest) {
  const std::string lesson = Lesson(3);
  const uint16_t first = frame_->DocumentCounter();
  frame_->OpenDocument(0, lesson.c_str());
  frame_->OpenDocument(0, lesson.c_str());
  ASSERT_EQ(frame_->TabCount(), 2);
  EXPECT_EQ(frame_->TabView(0)->ViewNumber(), first);
  EXPECT_EQ(frame_->TabView(1)->ViewNumber(), static_cast<uint16_t>(first + 1));
  EXPECT_EQ(frame_->TabBar()->tabText(1).toStdString(), "lesson3.pgx");
  EXPECT_EQ(frame_->TabView(1)->PageCount(), 3);

  // The local user's close of a changed document asks; No keeps it and sends nothing.
  frame_->TabView(1)->Document().SetUnsaved(true);
  sent.clear();
  {
    DialogScript no(std::vector<platform::DialogAnswer>{{platform::IDNO, {}}});
    frame_->SendMessage(1225, 0, 0);
    ASSERT_EQ(no.Requests().size(), 1u);
    EXPECT_EQ(no.Requests()[0].text, "Close the Document？");
    EXPECT_EQ(no.Requests()[0].caption, "Doc information");
  }
  EXPECT_EQ(frame_->TabCount(), 2);
  EXPECT_TRUE(sent.empty());
  // Yes closes it and tells the others with kind 101.
  frame_->SendMessage(1225, 0, 0);
  EXPECT_EQ(frame_->TabCount(), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, 101);
  EXPECT_EQ(sent[0].Code(), 8);

  // A file that cannot be opened takes its tab with it.
  frame_->OpenDocument(0, folder_.filePath("missing.pgx").toStdString().c_str());
  EXPECT_EQ(frame_->TabCount(), 1);
  frame_->SendMessage(1225, 0, 0);
  EXPECT_EQ(frame_->TabCount(), 0);
  EXPECT_TRUE(frame_->TabBar()->isHidden());
}

TEST_F(FrameDocuments, TheViewerRoleClearsTheToolAndIgnoresKeys) {
  ASSERT_TRUE(Main()->OpenContainer(Lesson(4)));
  frame_->OnCommand(32824);  // rectangle
  EXPECT_EQ(frame_->ToolKind(), commands::ToolKind::kShape);
  frame_->SendMessage(1226, 2, 0);
  EXPECT_EQ(frame_->ToolKind(), commands::ToolKind::kNone);
  EXPECT_EQ(Main()->Tool(), -1);
  EXPECT_FALSE(Main()->verticalScrollBar()->isEnabled());
  sent.clear();
  QKeyEvent down(QEvent::KeyRelease, Qt::Key_PageDown, Qt::NoModifier);
  QCoreApplication::sendEvent(Main()->Canvas(), &down);
  EXPECT_EQ(Main()->CurrentPage(), 0);
  EXPECT_TRUE(sent.empty());
  frame_->SendMessage(1226, 1, 0);
  QCoreApplication::sendEvent(Main()->Canvas(), &down);
  EXPECT_EQ(Main()->CurrentPage(), 1);
}

}  // namespace
